// The window's palette and the few sizes shared by several widgets. Colours are ARGB.
#pragma once

#include <QColor>

namespace pictavo::theme {

inline QColor argb(unsigned value) {
    return QColor::fromRgba(value);
}

constexpr unsigned kPanel = 0xFF111827;          // side panels, workspace, donation panel
constexpr unsigned kFrame = 0xF0314158;          // window background and frame, resting
constexpr unsigned kFrameSolid = 0xFF314158;     // frame while moving or resizing; tool rows; menu
constexpr unsigned kFrameHighlight = 0x80B0C0D6; // frame while a move or an edge drag is armed
constexpr unsigned kIdleText = 0xFFD5D5D5;       // labels and icons at rest
constexpr unsigned kHoverText = 0xFFFFFFFF;      // labels and icons under the mouse
constexpr unsigned kQuitHover = 0xFFFF0000;      // icon of the toolbar's close button under the mouse
constexpr unsigned kMutedText = 0xFF8A94A6;      // section headings
constexpr unsigned kMenuBorder = 0xFF545F72;
constexpr unsigned kDropIdle = 0xFF4B5563;
constexpr unsigned kDropHover = 0xFF999999;
constexpr unsigned kTitleButtonRest = 0x01FF0303; // almost transparent, still takes the mouse
constexpr unsigned kCloseHover = 0xFFFF0303;
constexpr unsigned kMaxMinHover = 0xFF7E7D83;
constexpr unsigned kSwitchOn = 0xFF29374A;
constexpr unsigned kSwitchOff = 0xAF29376A;
constexpr unsigned kThumbOn = 0xFFFFFFFF;
constexpr unsigned kThumbOff = 0xFF808080;
constexpr unsigned kAccent = 0xFF3B82F6; // "Apply effect" and the track bars' filled part
constexpr unsigned kAccentDark = 0xFF2563EB;
constexpr unsigned kListHover = 0xFF1F2937; // list row under the mouse
constexpr unsigned kPaneEmpty = 0xFF1B2332; // preview pane before a picture is loaded

constexpr int kPanelRadius = 15;
constexpr int kListItemHeight = 30;
constexpr int kExpanderHeader = 25;

} // namespace pictavo::theme
