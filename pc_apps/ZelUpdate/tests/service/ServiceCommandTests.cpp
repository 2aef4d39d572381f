#include "service/ServiceCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::service {
namespace {

using Arguments = std::vector<std::string>;

TEST(ServiceCommand, TheActionsAndWatchsOptionsCheckedAtOnce) {
    struct Case {
        Arguments arguments;
        bool valid;
        ServiceAction action;
        Arguments options;
    };
    const Case cases[] = {
        {{"service", "install", "--update", "--port", "usb-1", "--jobs", "4"}, true, ServiceAction::Install,
         {"--update", "--port", "usb-1", "--jobs", "4"}},
        {{"service", "install"}, true, ServiceAction::Install, {}},
        {{"service", "run", "--json"}, true, ServiceAction::Run, {"--json"}},
        {{"service", "uninstall"}, true, ServiceAction::Uninstall, {}},
        {{"service"}, false, {}, {}},
        {{"service", "start"}, false, {}, {}},
        {{"service", "uninstall", "--update"}, false, {}, {}},
        {{"service", "install", "--no-such-option"}, false, {}, {}},
        {{"service", "install", "--jobs", "0"}, false, {}, {}},
        {{"service", "install", "--all"}, false, {}, {}},   // update's, not watch's
        {{"service", "install", "--help"}, false, {}, {}},  // no station
        {{"service", "run", "--version"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto parsed = ParseServiceCommand(c.arguments, error);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.arguments.size() << " " << c.arguments.back() << ": " << error;
        if (!c.valid) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(parsed->action, c.action);
        EXPECT_EQ(parsed->options, c.options);
    }
    EXPECT_TRUE(IsServiceCommand(Arguments{"service"}));
    EXPECT_FALSE(IsServiceCommand(Arguments{"watch", "service"}));
    EXPECT_FALSE(IsServiceCommand(Arguments{}));
}

TEST(ServiceCommand, TheServicesCommandLineAnswersYesForAnUpdateAsNoOneIsThereToAsk) {
    EXPECT_EQ(ServiceRunArguments({"--update", "--jobs", "2"}), (Arguments{"service", "run", "--update", "--jobs", "2", "--yes"}));
    EXPECT_EQ(ServiceRunArguments({"--update", "-y"}), (Arguments{"service", "run", "--update", "-y"}));
    EXPECT_EQ(ServiceRunArguments({"--yes", "--update"}), (Arguments{"service", "run", "--yes", "--update"}));
    // Reading only: --yes would be a usage error.
    EXPECT_EQ(ServiceRunArguments({"--port", "--update"}), (Arguments{"service", "run", "--port", "--update"}));
    EXPECT_EQ(ServiceRunArguments({}), (Arguments{"service", "run"}));
    EXPECT_EQ(StationArguments({"--update", "--yes"}), (Arguments{"watch", "--update", "--yes"}));
}

}  // namespace
}  // namespace zel::service
