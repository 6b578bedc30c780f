/*
 * Decides which bar buttons are usable, from what the device can do and what was pressed since.
 * Opening builds the set from the capabilities, each button rule then changes the set it finds,
 * and closing empties it. The rules read the capabilities stored at the open, so that has to come
 * first.
 */
#include "core/mediadevicestate.h"

#include <QStringList>

QString mpBtnName(TMPBtnType b)
{
    // The button's number is the index, so the order must match TMPBtnType.
    static const char *const names[MPBtnCount] = {
        "btPlay",
        "btPause",
        "btStop",
        "btNext",
        "btPrev",
        "btStep",
        "btBack",
        "btRecord",
        "btEject",
    };
    const int i = int(b);
    return i >= 0 && i < MPBtnCount ? QString::fromLatin1(names[i]) : QStringLiteral("?");
}

QString TMPBtnSet::toString() const
{
    QStringList names;
    for (int i = 0; i < MPBtnCount; ++i) {
        if (contains(TMPBtnType(i)))
            names << mpBtnName(TMPBtnType(i));
    }
    return QLatin1Char('{') + names.join(QLatin1String(", ")) + QLatin1Char('}');
}

bool MediaDeviceState::canStepWith(media::DeviceType type)
{
    using media::DeviceType;
    switch (type) {
    case DeviceType::Vcr:
    case DeviceType::Overlay:
    case DeviceType::Animation:
    case DeviceType::DigitalVideo:
        return true;
    default:
        return false;
    }
}

std::int64_t MediaDeviceState::framesPerStepFor(std::int64_t length)
{
    // A length of 1005 gives 100; lengths from 1 to 9 give 0, as the division drops the remainder.
    return length > 0 ? length / 10 : 0;
}

void MediaDeviceState::deviceOpened(
    media::DeviceId id, std::int64_t length, const MediaCapabilities &caps, bool alreadyPlaying)
{
    using enum TMPBtnType;
    m_open = true;
    m_deviceId = id;
    m_framesPerStep = framesPerStepFor(length);
    m_caps = caps;

    // Assigned, not inserted, so nothing of the previous device's set survives. Next and Previous
    // are there for every device.
    m_autoEnabled = { btNext, btPrev };
    if (caps.canStep) {
        m_autoEnabled.insert(btStep);
        m_autoEnabled.insert(btBack);
    }
    addPlayAndRecord();
    if (caps.canEject)
        m_autoEnabled.insert(btEject);
    // Has to come last: the rule removes the Play and Record that were just added, and puts in
    // Pause and Stop.
    if (alreadyPlaying)
        applyButtonRule(btPlay);
}

void MediaDeviceState::deviceClosed()
{
    m_open = false;
    m_deviceId = 0;
    m_autoEnabled = {};
}

void MediaDeviceState::addPlayAndRecord()
{
    if (m_caps.canPlay)
        m_autoEnabled.insert(TMPBtnType::btPlay);
    if (m_caps.canRecord)
        m_autoEnabled.insert(TMPBtnType::btRecord);
}

void MediaDeviceState::applyButtonRule(TMPBtnType button)
{
    using enum TMPBtnType;
    switch (button) {
    case btPlay:
    case btRecord:
        m_autoEnabled.remove(btPlay);
        m_autoEnabled.remove(btRecord);
        m_autoEnabled.insert(btPause);
        m_autoEnabled.insert(btStop);
        break;
    // Pause and Stop are left in the set, so a paused device can still be resumed or stopped.
    case btPause:
        addPlayAndRecord();
        break;
    case btStop:
    case btNext:
    case btPrev:
    case btStep:
    case btBack:
    case btEject:
        addPlayAndRecord();
        m_autoEnabled.remove(btPause);
        m_autoEnabled.remove(btStop);
        break;
    }
}
