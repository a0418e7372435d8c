// Where every shown control sits at 96 dpi, in pixels of the client area: one literal table that
// the geometry tests of both bindings compare with, rather than recomputing it from the twips.
#pragma once

#include <array>

#include "window/form1.h"

namespace vandrel::test {

struct PixelBox {
    ControlId id;
    int left, top, width, height;
};

// With a highscore list: three buttons in the row.
inline constexpr std::array<PixelBox, 19> layoutAt96Dpi{{
    {ControlId::Image1, 8, 8, 304, 121},     {ControlId::Label1, 16, 136, 89, 17},
    {ControlId::Label2, 16, 168, 89, 17},    {ControlId::Label4, 16, 200, 89, 17},
    {ControlId::Label5, 16, 232, 89, 17},    {ControlId::Label6, 16, 264, 89, 17},
    {ControlId::Label7, 16, 296, 89, 17},    {ControlId::Combo1, 200, 136, 113, 21},
    {ControlId::Combo2, 200, 168, 113, 21},  {ControlId::Combo3, 200, 200, 113, 21},
    {ControlId::Combo4, 200, 232, 113, 21},  {ControlId::Combo5, 200, 264, 113, 21},
    {ControlId::Combo6, 200, 296, 113, 21},  {ControlId::Command1, 16, 360, 81, 33},
    {ControlId::Command2, 232, 360, 81, 33}, {ControlId::Combo7, 200, 328, 113, 21},
    {ControlId::Label3, 16, 328, 89, 17},    {ControlId::Command3, 104, 360, 121, 33},
    {ControlId::Label8, 136, 400, 65, 25},
}};

}  // namespace vandrel::test
