#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZelVersion.h"
#include "main/DemoProgrammer.h"
#include "main/ProgramOptions.h"

namespace zel::programs {
namespace {

constexpr ProgramInfo kProgram{"zelupdate-terminal", "Usage: zelupdate-terminal [--help] [--version]\n"};
const std::string kVersionLine = std::string("zelupdate-terminal ") + ZEL_VERSION_TEXT + "\n";

struct Case {
    std::vector<std::string> arguments;
    std::optional<int> status;  // of a program without options
    std::string out;
    std::string err;
    bool answeredBeforeOthers;  // AnswerVersionOrHelp alone ends the run (demos, Qt options)
};

TEST(ProgramOptions, AnswersVersionAndHelpAndRefusesEverythingElse) {
    const std::string refusedBogus = "zelupdate-terminal: unknown option --bogus (see --help)\n";
    const std::vector<Case> cases{
        {{}, std::nullopt, "", "", false},
        {{"--version"}, 0, kVersionLine, "", true},
        {{"--help"}, 0, std::string(kProgram.usage), "", true},
        {{"-h"}, 0, std::string(kProgram.usage), "", true},
        {{"--help", "--version"}, 0, kVersionLine, "", true},  // --version wins
        {{"--bogus", "--version"}, 0, kVersionLine, "", true},  // answered before anything is refused
        {{"--bogus"}, 2, "", refusedBogus, false},
        {{"--bogus", "--other"}, 2, "", refusedBogus, false},  // one message, for the first
        {{"--versions"}, 2, "", "zelupdate-terminal: unknown option --versions (see --help)\n", false},
        {{"--version=2"}, 2, "", "zelupdate-terminal: unknown option --version=2 (see --help)\n", false},
        {{"-v"}, 2, "", "zelupdate-terminal: unknown option -v (see --help)\n", false},
        {{""}, 2, "", "zelupdate-terminal: unknown option  (see --help)\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::ostringstream out, err;
        EXPECT_EQ(AnswerOptionsOfAProgramWithoutOptions(kProgram, c.arguments, out, err), c.status);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);

        std::ostringstream answerOut;
        EXPECT_EQ(AnswerVersionOrHelp(kProgram, c.arguments, answerOut).has_value(), c.answeredBeforeOthers);
        EXPECT_EQ(answerOut.str(), c.answeredBeforeOthers ? c.out : "");
    }
}

TEST(ProgramOptions, VersionIsTheProjectsFourNumbers) {
    EXPECT_TRUE(std::regex_match(std::string(Version()), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << Version();
    EXPECT_EQ(Version(), ZEL_VERSION_TEXT);
}

TEST(ProgramOptions, ArgumentsAreThoseAfterTheProgramName) {
    char name[] = "zelupdate", first[] = "--start=blank", second[] = "--auto";
    char* argv[] = {name, first, second, nullptr};
    EXPECT_EQ(Arguments(3, argv), (std::vector<std::string>{"--start=blank", "--auto"}));
    EXPECT_TRUE(Arguments(1, argv).empty());
    EXPECT_TRUE(Arguments(0, argv).empty());  // a program started with no argv[0] at all
}

TEST(DemoOptions, ParsesEachOptionAndRefusesUnknownValues) {
    struct DemoCase {
        std::vector<std::string> arguments;
        bool accepted;
        emu::StartState start = emu::StartState::Older;
        std::string fault;
        bool automatic = false;
    };
    const std::vector<DemoCase> cases{
        {{}, true},
        {{"--start=blank", "--fault=unplug", "--auto"}, true, emu::StartState::Blank, "unplug", true},
        {{"--start=payload"}, true, emu::StartState::DifferentPayload},
        {{"--start=interrupted", "--start=newer"}, true, emu::StartState::Newer},  // the last one counts
        {{"--fault=absent"}, true, emu::StartState::Older, "absent"},
        {{"--start=bogus"}, false},
        {{"--start="}, false},
        {{"--start"}, false},
        {{"--fault=Unplug"}, false},
        {{"--auto", "--help"}, false},  // --help is answered before, never here
    };
    for (const DemoCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::ostringstream err;
        const std::optional<demo::DemoOptions> options = demo::ParseDemoOptions("zelupdate-demo", c.arguments, err);
        ASSERT_EQ(options.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(err.str(), "zelupdate-demo: unknown option " + c.arguments.back() + " (see --help)\n");
            continue;
        }
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(options->start, c.start);
        EXPECT_EQ(options->fault, c.fault);
        EXPECT_EQ(options->automatic, c.automatic);
    }
}

TEST(DemoOptions, UsageNamesTheProgramEveryOptionAndTheFrontEndsKeys) {
    const std::string usage = demo::DemoUsage("zelupdate-terminal-demo", "Keys: u Update");
    EXPECT_EQ(usage.rfind("Usage: zelupdate-terminal-demo [--start=STATE]", 0), 0u) << usage;
    for (const char* word : {"older", "newer", "same", "payload", "interrupted", "blank", "unplug", "silent",
                             "corrupt", "absent", "--auto", "--help", "--version"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_TRUE(usage.ends_with("Keys: u Update\n"));
}

}  // namespace
}  // namespace zel::programs
