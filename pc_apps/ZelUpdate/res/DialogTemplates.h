// The two dialog templates, the string table and the icon as data, for the hosts that do not
// read a Windows resource section (the Qt, terminal and headless windows) and for the tests
// that check the Windows resources against them. ZelUpdate.rc states the same templates in
// resource-script form.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zel::res {

// Window styles, as Windows numbers them.
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;
inline constexpr std::uint32_t DS_MODALFRAME = 0x80;
inline constexpr std::uint32_t DS_SETFONT = 0x40;
inline constexpr std::uint32_t DS_FIXEDSYS = 0x08;
inline constexpr std::uint32_t SS_LEFT = 0x00;
inline constexpr std::uint32_t SS_ICON = 0x03;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x00;
inline constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x01;

enum class ControlKind { Static, Icon, PushButton, DefPushButton };

struct ControlTemplate {
    ControlKind kind;
    int id;                  // -1: none
    std::string_view text;   // for an icon: empty, the icon is `iconId`
    int iconId;              // icon controls only
    int x, y, cx, cy;        // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
};

struct DialogTemplate {
    int id;
    std::string_view caption;
    int x, y, cx, cy;  // dialog units
    std::uint32_t style;
    std::uint32_t exStyle;
    std::string_view fontFace;
    int pointSize;
    int fontWeight;  // 0: default
    bool italic;
    int charset;
    std::span<const ControlTemplate> controls;  // template order, which is the tab order
};

// Null for an unknown id.
const DialogTemplate* FindDialogTemplate(int id);
// Empty for an unknown id.
std::string_view FindString(int id);

}  // namespace zel::res
