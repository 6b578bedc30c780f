#pragma once

#include "core/medialayer.h"

#include <QString>

#include <cstdint>
#include <initializer_list>

// The nine buttons of the media bar, left to right.
enum class TMPBtnType : int {
    btPlay = 0,
    btPause,
    btStop,
    btNext,
    btPrev,
    btStep,
    btBack,
    btRecord,
    btEject
};

inline constexpr int MPBtnCount = 9;

// A set over the nine bar buttons.
class TMPBtnSet {
public:
    constexpr TMPBtnSet() = default;
    constexpr TMPBtnSet(std::initializer_list<TMPBtnType> buttons)
    {
        for (TMPBtnType b : buttons)
            insert(b);
    }

    constexpr bool contains(TMPBtnType b) const { return (m_bits & bit(b)) != 0; }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr void insert(TMPBtnType b) { m_bits |= bit(b); }
    constexpr void remove(TMPBtnType b) { m_bits &= ~bit(b); }
    constexpr bool operator==(const TMPBtnSet &) const = default;

    // "{btPlay, btNext}": for messages when a comparison fails.
    QString toString() const;

private:
    static constexpr std::uint16_t bit(TMPBtnType b) { return std::uint16_t(1u << int(b)); }
    std::uint16_t m_bits = 0;
};

QString mpBtnName(TMPBtnType b);

// What the device said it can do, read once at every successful open.
struct MediaCapabilities {
    bool canPlay = false;
    bool canRecord = false;
    bool canEject = false;
    bool hasVideo = false;
    bool canStep = false;
    bool operator==(const MediaCapabilities &) const = default;
};

// What the media player component knows about its device, and the rules that decide
// which bar buttons are usable. No commands are sent from here; the caller reports what
// the media layer answered.
class MediaDeviceState {
public:
    // Only devices that show frames can be stepped through.
    static bool canStepWith(media::DeviceType type);
    // A tenth of the length, remainder dropped; a length the device cannot tell (negative) gives 0.
    static std::int64_t framesPerStepFor(std::int64_t length);

    // A successful open: the set starts afresh from what the device can do. A device that
    // is already playing when it is opened gets the bar of a playing device.
    void deviceOpened(media::DeviceId id, std::int64_t length, const MediaCapabilities &caps,
        bool alreadyPlaying);
    // A successful close.
    void deviceClosed();

    void setLastError(media::ErrorCode code) { m_lastError = code; }

    // The change a pressed bar button makes to the auto-enabled set.
    void applyButtonRule(TMPBtnType button);
    // A completion notice that finds the device stopped counts as a press of Stop.
    void applyStoppedNotice() { applyButtonRule(TMPBtnType::btStop); }

    bool isOpen() const { return m_open; }
    media::DeviceId deviceId() const { return m_deviceId; }
    const MediaCapabilities &capabilities() const { return m_caps; }
    std::int64_t framesPerStep() const { return m_framesPerStep; }
    media::ErrorCode lastError() const { return m_lastError; }
    TMPBtnSet autoEnabled() const { return m_autoEnabled; }

private:
    void addPlayAndRecord();

    bool m_open = false;
    media::DeviceId m_deviceId = 0;
    MediaCapabilities m_caps;
    std::int64_t m_framesPerStep = 0;
    media::ErrorCode m_lastError = media::errors::None;
    TMPBtnSet m_autoEnabled;
};
