#pragma once

#include "core/medialayer.h"

#include <memory>

// Who makes the media layer for the media player component: the application object. The
// component asks at its first open, so a program that never opens a file never starts
// the media engine; a component that was given a layer of its own never asks.
class MediaLayerProvider {
public:
    virtual std::unique_ptr<media::MediaLayer> createMediaLayer() = 0;

protected:
    ~MediaLayerProvider() = default;
};
