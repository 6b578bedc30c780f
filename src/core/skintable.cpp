/*
 * Keeps a fixed list of steps for each look and hands the chosen one out as a span. The arrays are
 * constants with static storage, so a returned span stays valid for the whole run. Each list sets
 * the visibility of all ten controls, so a look comes out the same whichever look was there before
 * it.
 */
#include "core/skintable.h"

#include <array>

namespace {

constexpr SkinStep show(SkinControl c, bool visible)
{
    return { c, SkinProperty::Visible, visible, SkinColor::ActiveCaption };
}

// The false here is filler: a colour step does not hide its control, since the property says which
// value counts.
constexpr SkinStep paint(SkinControl c, SkinColor color)
{
    return { c, SkinProperty::Color, false, color };
}

using C = SkinControl;

constexpr std::array normaal {
    show(C::Image4, true),
    show(C::Image3, false),
    paint(C::Edit1, SkinColor::ActiveCaption),
    show(C::Edit1, true),
    show(C::Image1, false),
    show(C::Image2, false),
    show(C::playomleidingnormaal, true),
    show(C::stopomleidingnormaal, true),
    show(C::skin1, true),
    show(C::skin2, false),
    show(C::MediaPlayer1, false),
};

// "Klassiek" leaves the text box's colour alone: the box is hidden in this look and the
// next painted look sets its colour again.
constexpr std::array klassiek {
    show(C::Image4, false),
    show(C::Image3, false),
    show(C::Edit1, false),
    show(C::Image1, true),
    show(C::Image2, true),
    show(C::playomleidingnormaal, false),
    show(C::stopomleidingnormaal, false),
    show(C::skin1, false),
    show(C::skin2, false),
    show(C::MediaPlayer1, true),
};

// Differs from normaal in the text box's colour and in showing skin2 instead of skin1.
constexpr std::array vuurrood {
    show(C::Image4, true),
    show(C::Image3, false),
    paint(C::Edit1, SkinColor::Red),
    show(C::Edit1, true),
    show(C::Image1, false),
    show(C::Image2, false),
    show(C::playomleidingnormaal, true),
    show(C::stopomleidingnormaal, true),
    show(C::skin1, false),
    show(C::skin2, true),
    show(C::MediaPlayer1, false),
};

} // namespace

std::span<const SkinStep> skinSteps(Skin skin)
{
    switch (skin) {
    case Skin::Normaal:
        return normaal;
    case Skin::Klassiek:
        return klassiek;
    case Skin::Vuurrood:
        return vuurrood;
    }
    // Reached only with a value outside the enumeration; the empty span then changes nothing.
    return {};
}
