#include "media/tmediaplayer.h"

TMediaPlayer::TMediaPlayer(QWidget *parent)
    : QWidget(parent)
{
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::open() { }
void TMediaPlayer::close() { }
void TMediaPlayer::play() { }
void TMediaPlayer::stop() { }
