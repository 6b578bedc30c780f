/*
 * Turns a command into a press on whatever the player window shows: the bar's button when the bar
 * is not hidden, otherwise the painted area's handler. run() asks usable() first, and playPause(),
 * pause() and a seek past the end go through run(), so one condition governs them. Other seeks and
 * volume steps go straight to the media player.
 */
#include "forms/playercommands.h"

#include "forms/music.h"

#include <algorithm>

namespace playercommands {

namespace {

bool barShown(const TForm1 &form)
{
    // The bar's own flag: isVisible() would also be false while the whole window is hidden.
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
    return (mode ? *mode : form.MediaPlayer1->mode()) == media::Mode::Playing;
}

bool run(TForm1 &form, Command command)
{
    // Between an open and the status poll's next tick the painted buttons do not yet take
    // a click; the poll, run now, shows the chosen file and lets them.
    if (!barShown(form) && command != Command::Pause && !usable(form, command)
        && form.MediaPlayer1->deviceState().isOpen())
        form.Timer1Timer();
    // Asked again, since the poll may just have enabled the area.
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
    run(form, form.MediaPlayer1->mode() == media::Mode::Playing ? Command::Pause : Command::Play);
}

void pause(TForm1 &form)
{
    if (form.MediaPlayer1->mode() == media::Mode::Playing)
        run(form, Command::Pause);
}

bool canSeek(TForm1 &form)
{
    return form.MediaPlayer1->deviceState().isOpen() && form.MediaPlayer1->lengthMs() > 0;
}

bool seekBy(TForm1 &form, std::int64_t deltaMs)
{
    // One action, the looks at the device before the seek included.
    const media::ActionBudget budget;
    if (!canSeek(form))
        return false;
    const std::int64_t position = form.MediaPlayer1->positionMs();
    // From 3000 ms, a step of -5000 gives -2000, which becomes 0.
    const std::int64_t target = std::max<std::int64_t>(0, position + deltaMs);
    // At the start already: no jump to announce.
    if (target == position)
        return false;
    // At 58000 of 60000 ms, a step of 5000 reaches 63000 and stops; the result is false if Stop is
    // not usable.
    if (target >= form.MediaPlayer1->lengthMs())
        return run(form, Command::Stop);
    form.MediaPlayer1->seekTo(target);
    return true;
}

void stepVolume(TForm1 &form, int steps)
{
    TMediaPlayer *player = form.MediaPlayer1;
    const double now = player->volume();
    // At 1.2 a step up returns here, while a step down asks for 1.15.
    if (steps > 0 && now >= 1.0)
        return;
    player->setVolume(now + steps * VolumeStep);
}

} // namespace playercommands
