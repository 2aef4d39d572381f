// The resources of the built ZelUpdate.exe, read back from the file as Windows loads them and
// compared with res/DialogTemplates.h field by field: both dialog templates, string 101, the
// icon group and its images, the manifest and the version resource.
// Before windows.h, whose style macros carry the names of the table's constants.
#include "res/DialogTemplates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/Win32Handles.h"
#include "res/resource.h"
#include "ZelVersion.h"

namespace zel::win32 {
namespace {

struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { FreeLibrary(handle); }
};
using UniqueLibrary = UniqueHandle<LibraryTraits>;

// The path of a program built beside this test program.
std::string SiblingPath(const char* name) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// A resource's bytes; empty when it is not there.
std::vector<std::uint8_t> ResourceBytes(HMODULE module, LPCSTR type, int id) {
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    return {data, data + SizeofResource(module, found)};
}

// Reads a DLGTEMPLATEEX and its DLGITEMTEMPLATEEX records, checking every bound.
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    template <typename T>
    T Get() {
        T value{};
        if (m_offset + sizeof(T) > m_bytes.size()) {
            m_overrun = true;
            return value;
        }
        std::memcpy(&value, m_bytes.data() + m_offset, sizeof(T));
        m_offset += sizeof(T);
        return value;
    }
    // A string or an ordinal (0xFFFF, then the number), as the template stores names.
    struct SzOrOrd {
        std::string text;
        std::optional<std::uint16_t> ordinal;
    };
    SzOrOrd Name() {
        SzOrOrd name;
        std::uint16_t unit = Get<std::uint16_t>();
        if (unit == 0xFFFF) {
            name.ordinal = Get<std::uint16_t>();
            return name;
        }
        for (; unit != 0 && !m_overrun; unit = Get<std::uint16_t>()) {
            EXPECT_LT(unit, 0x80u) << "texts of the utility are plain ASCII";
            name.text.push_back(static_cast<char>(unit));
        }
        return name;
    }
    void AlignTo4() { m_offset = (m_offset + 3) & ~std::size_t{3}; }
    bool Overrun() const { return m_overrun; }
    std::size_t Remaining() const { return m_bytes.size() - std::min(m_offset, m_bytes.size()); }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_offset = 0;
    bool m_overrun = false;
};

// Window class ordinals of dialog templates.
constexpr std::uint16_t kButtonClass = 0x0080;
constexpr std::uint16_t kStaticClass = 0x0082;

bool IsClass(const TemplateReader::SzOrOrd& name, std::uint16_t ordinal, const char* text) {
    return name.ordinal ? *name.ordinal == ordinal : _stricmp(name.text.c_str(), text) == 0;
}

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = UniqueLibrary(LoadLibraryExA(SiblingPath("ZelUpdate.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(module) << "ZelUpdate.exe beside the test program";
    }
    UniqueLibrary module;
};

class DialogTemplateTest : public ResourceTest, public ::testing::WithParamInterface<int> {};

TEST_P(DialogTemplateTest, MatchesTheTemplateTable) {
    const res::DialogTemplate* expected = res::FindDialogTemplate(GetParam());
    ASSERT_NE(expected, nullptr);
    const std::vector<std::uint8_t> bytes = ResourceBytes(module.get(), RT_DIALOG, GetParam());
    ASSERT_FALSE(bytes.empty());
    TemplateReader in(bytes);

    EXPECT_EQ(in.Get<std::uint16_t>(), 1) << "dlgVer: an extended template";
    EXPECT_EQ(in.Get<std::uint16_t>(), 0xFFFF) << "signature";
    EXPECT_EQ(in.Get<std::uint32_t>(), 0u) << "helpID";
    EXPECT_EQ(in.Get<std::uint32_t>(), expected->exStyle);
    EXPECT_EQ(in.Get<std::uint32_t>(), expected->style);
    const auto count = in.Get<std::uint16_t>();
    EXPECT_EQ(in.Get<std::int16_t>(), expected->x);
    EXPECT_EQ(in.Get<std::int16_t>(), expected->y);
    EXPECT_EQ(in.Get<std::int16_t>(), expected->cx);
    EXPECT_EQ(in.Get<std::int16_t>(), expected->cy);
    const auto menu = in.Name();
    EXPECT_TRUE(!menu.ordinal && menu.text.empty()) << "no menu";
    const auto windowClass = in.Name();
    EXPECT_TRUE(!windowClass.ordinal && windowClass.text.empty()) << "the standard dialog class";
    EXPECT_EQ(in.Name().text, expected->caption);
    EXPECT_EQ(in.Get<std::uint16_t>(), expected->pointSize);
    EXPECT_EQ(in.Get<std::uint16_t>(), expected->fontWeight);
    EXPECT_EQ(in.Get<std::uint8_t>(), expected->italic ? 1 : 0);
    EXPECT_EQ(in.Get<std::uint8_t>(), expected->charset);
    EXPECT_EQ(in.Name().text, expected->fontFace);

    ASSERT_EQ(count, expected->controls.size());
    for (const res::ControlTemplate& control : expected->controls) {
        SCOPED_TRACE(std::string(control.text) + " / id " + std::to_string(control.id));
        in.AlignTo4();
        EXPECT_EQ(in.Get<std::uint32_t>(), 0u) << "helpID";
        EXPECT_EQ(in.Get<std::uint32_t>(), control.exStyle);
        EXPECT_EQ(in.Get<std::uint32_t>(), control.style);
        EXPECT_EQ(in.Get<std::int16_t>(), control.x);
        EXPECT_EQ(in.Get<std::int16_t>(), control.y);
        EXPECT_EQ(in.Get<std::int16_t>(), control.cx);
        EXPECT_EQ(in.Get<std::int16_t>(), control.cy);
        EXPECT_EQ(in.Get<std::int32_t>(), control.id);
        const auto controlClass = in.Name();
        const auto text = in.Name();
        const bool button =
            control.kind == res::ControlKind::PushButton || control.kind == res::ControlKind::DefPushButton;
        EXPECT_TRUE(button ? IsClass(controlClass, kButtonClass, "Button") : IsClass(controlClass, kStaticClass, "Static"));
        if (control.kind == res::ControlKind::Icon) {
            EXPECT_EQ(text.ordinal, std::optional<std::uint16_t>(control.iconId)) << "the icon, by its number";
        } else {
            EXPECT_FALSE(text.ordinal);
            EXPECT_EQ(text.text, control.text);
        }
        EXPECT_EQ(in.Get<std::uint16_t>(), 0) << "no creation data";
    }
    EXPECT_FALSE(in.Overrun());
    EXPECT_LT(in.Remaining(), 4u) << "nothing after the last control";
}

INSTANTIATE_TEST_SUITE_P(Templates, DialogTemplateTest, ::testing::Values(IDD_ZELUPDATE_DIALOG, IDD_ABOUTBOX));

std::set<int> NumberedResources(HMODULE module, LPCSTR type) {
    std::set<int> ids;
    EnumResourceNamesA(
        module, type,
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR found) {
            if (IS_INTRESOURCE(name)) reinterpret_cast<std::set<int>*>(found)->insert(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&ids));
    return ids;
}

TEST_F(ResourceTest, ExactlyTheTwoTemplatesTheStringAndTheIcon) {
    EXPECT_EQ(NumberedResources(module.get(), RT_DIALOG), (std::set<int>{IDD_ABOUTBOX, IDD_ZELUPDATE_DIALOG}));
    EXPECT_EQ(NumberedResources(module.get(), RT_GROUP_ICON), std::set<int>{IDR_MAINFRAME});
    // String 101 lives in block 101 / 16 + 1 = 7.
    EXPECT_EQ(NumberedResources(module.get(), RT_STRING), std::set<int>{IDS_ABOUTBOX / 16 + 1});
    EXPECT_EQ(NumberedResources(module.get(), RT_MANIFEST), std::set<int>{1});
}

TEST_F(ResourceTest, AboutString) {
    char text[256] = {};
    const int length = LoadStringA(module.get(), IDS_ABOUTBOX, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), res::FindString(IDS_ABOUTBOX));
    EXPECT_EQ(LoadStringA(module.get(), IDS_ABOUTBOX + 1, text, sizeof text), 0);
}

#pragma pack(push, 2)
struct IconGroupEntry {  // GRPICONDIRENTRY
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

TEST_F(ResourceTest, IconGroupHoldsA32And16PixelImageOf16Colours) {
    const std::vector<std::uint8_t> group = ResourceBytes(module.get(), RT_GROUP_ICON, IDR_MAINFRAME);
    ASSERT_GE(group.size(), 6u);
    WORD header[3];
    std::memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[1], 1) << "type: icon";
    ASSERT_EQ(header[2], 2) << "two images";
    ASSERT_EQ(group.size(), 6 + 2 * sizeof(IconGroupEntry));

    std::set<int> sizes;
    for (int i = 0; i < 2; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        SCOPED_TRACE("image " + std::to_string(entry.width));
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.colorCount, 16);
        sizes.insert(entry.width);

        const std::vector<std::uint8_t> image = ResourceBytes(module.get(), RT_ICON, entry.id);
        ASSERT_EQ(image.size(), entry.bytesInRes);
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER bitmap;
        std::memcpy(&bitmap, image.data(), sizeof bitmap);
        EXPECT_EQ(bitmap.biWidth, entry.width);
        EXPECT_EQ(bitmap.biHeight, 2 * entry.height) << "colour and mask";
        EXPECT_EQ(bitmap.biBitCount, 4);
        // 4-bit colour rows, 1-bit mask rows, each padded to 32 bits, after 16 palette entries.
        const auto rowBytes = [](int width, int bits) { return ((width * bits + 31) / 32) * 4; };
        EXPECT_EQ(image.size(), sizeof bitmap + 16 * 4 + entry.height * (rowBytes(entry.width, 4) + rowBytes(entry.width, 1)));
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32}));
}

// The element names of an XML text, in order.
std::vector<std::string> ElementNames(const std::string& xml) {
    std::vector<std::string> names;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const char next = at + 1 < xml.size() ? xml[at + 1] : '\0';
        if (next == '/' || next == '?' || next == '!') continue;
        const std::size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
        names.push_back(xml.substr(at + 1, end - at - 1));
    }
    return names;
}

TEST_F(ResourceTest, ManifestAsksForTheInvokersRightsAndDpiAwarenessOnly) {
    const std::vector<std::uint8_t> bytes = ResourceBytes(module.get(), RT_MANIFEST, 1);
    const std::string manifest(bytes.begin(), bytes.end());
    EXPECT_EQ(ElementNames(manifest),
              (std::vector<std::string>{"assembly", "trustInfo", "security", "requestedPrivileges",
                                        "requestedExecutionLevel", "application", "windowsSettings", "dpiAware"}));
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

TEST_F(ResourceTest, VersionResource) {
    const std::string path = SiblingPath("ZelUpdate.exe");
    DWORD ignored = 0;
    std::vector<std::uint8_t> info(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    constexpr DWORD kVersionMS = MAKELONG(ZEL_VERSION_MINOR, ZEL_VERSION_MAJOR);
    constexpr DWORD kVersionLS = MAKELONG(ZEL_VERSION_TWEAK, ZEL_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, kVersionMS);
    EXPECT_EQ(fixed->dwFileVersionLS, kVersionLS);
    EXPECT_EQ(fixed->dwProductVersionMS, kVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, kVersionLS);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);

    for (const auto& [field, expected] : {std::pair{"InternalName", "ZelUpdate"}, std::pair{"OriginalFilename", "ZelUpdate.exe"},
                                          std::pair{"FileVersion", ZEL_VERSION_TEXT}, std::pair{"ProductVersion", ZEL_VERSION_TEXT}}) {
        char* value = nullptr;
        const std::string query = std::string("\\StringFileInfo\\040904E4\\") + field;
        ASSERT_TRUE(VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << field;
        EXPECT_STREQ(value, expected) << field;
    }
}

}  // namespace
}  // namespace zel::win32
