#pragma once

#include <span>

// The player window's three looks. Each is a fixed list of property values set on the
// player window's controls, in this order; a look sets nothing else (no Enabled, no text,
// no border), so what the status poll and the user did carries across a change of look.
enum class Skin { Normaal, Klassiek, Vuurrood };

enum class SkinControl {
    Image4,
    Image3,
    Edit1,
    Image1,
    Image2,
    playomleidingnormaal,
    stopomleidingnormaal,
    skin1,
    skin2,
    MediaPlayer1,
};

enum class SkinProperty { Visible, Color };
enum class SkinColor { ActiveCaption, Red };

struct SkinStep {
    SkinControl control;
    SkinProperty property;
    bool visible = false; // for Visible
    SkinColor color = SkinColor::ActiveCaption; // for Color
};

// The steps of a look, in the order they are applied.
std::span<const SkinStep> skinSteps(Skin skin);
