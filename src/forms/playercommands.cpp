/*
 * Routes each command either to the player bar's button or to the form's own handlers, depending
 * on whether the bar is hidden. playPause() and pause() choose by the device's mode, then go
 * through run(), which checks usable() before acting.
 */
#include "forms/playercommands.h"

#include "forms/music.h"

namespace playercommands {

namespace {

bool barShown(const TForm1 &form)
{
    // isHidden() reports the bar's own hiding only, so hiding the whole window does not switch
    // commands to the painted looks' path, as isVisible() would.
    return !form.MediaPlayer1->isHidden();
}

TMPBtnType barButton(Command command)
{
    switch (command) {
    case Command::Play:
        return TMPBtnType::btPlay;
    case Command::Pause:
        return TMPBtnType::btPause;
    case Command::Stop:
        break;
    }
    return TMPBtnType::btStop;
}

bool hotAreaTakesClicks(const QWidget *area)
{
    return !area->isHidden() && area->isEnabled();
}

} // namespace

bool usable(const TForm1 &form, Command command, std::optional<media::Mode> mode)
{
    if (barShown(form))
        return form.MediaPlayer1->isButtonUsable(barButton(command));
    switch (command) {
    case Command::Play:
        return hotAreaTakesClicks(form.playomleidingnormaal);
    case Command::Stop:
        return hotAreaTakesClicks(form.stopomleidingnormaal);
    case Command::Pause:
        break;
    }
    // Only Pause with the bar hidden gets here, so a mode passed in never affects Play or Stop.
    return (mode ? *mode : form.MediaPlayer1->mode()) == media::Mode::Playing;
}

bool run(TForm1 &form, Command command)
{
    if (!usable(form, command))
        return false;
    if (barShown(form)) {
        form.MediaPlayer1->clickButton(barButton(command));
        return true;
    }
    switch (command) {
    case Command::Play:
        form.playomleidingnormaalClick();
        break;
    case Command::Stop:
        form.stopomleidingnormaalClick();
        break;
    case Command::Pause:
        form.MediaPlayer1->pause();
        break;
    }
    return true;
}

void playPause(TForm1 &form)
{
    // Any mode but Playing, paused included, asks for Play; if that is not usable, nothing
    // happens.
    run(form, form.MediaPlayer1->mode() == media::Mode::Playing ? Command::Pause : Command::Play);
}

void pause(TForm1 &form)
{
    if (form.MediaPlayer1->mode() == media::Mode::Playing)
        run(form, Command::Pause);
}

} // namespace playercommands
