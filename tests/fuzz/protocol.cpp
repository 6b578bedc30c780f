// The messages between the player and its engine, from any bytes: whatever decodes encodes
// again into a message that decodes to the same, and encoding that once more gives the same
// bytes (a packet means one message, whichever build wrote it). And the engine's side of the
// text rules: what fitText makes of any text keeps to what the player's border accepts.

#include "media/ipc/protocol.h"
#include "core/printable.h"
#include "fuzzinput.h"

#include <QStringDecoder>

#include <cstring>
#include <string>

using namespace media;

namespace {

bool same(const ipc::Request &a, const ipc::Request &b)
{
    return a.serial == b.serial && a.op == b.op && a.device == b.device && a.item == b.item && a.hasValue == b.hasValue
        && a.value == b.value && a.reverse == b.reverse && a.notice == b.notice && a.path == b.path
        && a.budgetMs == b.budgetMs;
}

bool same(const ipc::Standing &a, const ipc::Standing &b)
{
    return a.mode == b.mode && a.position == b.position && a.length == b.length;
}

bool same(const ipc::EngineMessage &x, const ipc::EngineMessage &y)
{
    if (x.index() != y.index())
        return false;
    if (const auto *a = std::get_if<ipc::AnswerMessage>(&x)) {
        const auto &b = std::get<ipc::AnswerMessage>(y);
        return a->serial == b.serial && a->error == b.error && a->text == b.text && a->cause == b.cause
            && a->causeDetail == b.causeDetail && same(a->standing, b.standing) && a->device == b.device
            && std::equal(std::begin(a->capabilities), std::end(a->capabilities), std::begin(b.capabilities))
            && a->sound == b.sound && a->tags == b.tags;
    }
    if (const auto *a = std::get_if<ipc::NoticeMessage>(&x)) {
        const auto &b = std::get<ipc::NoticeMessage>(y);
        return a->token == b.token && a->result == b.result && same(a->standing, b.standing);
    }
    if (const auto *a = std::get_if<ipc::CoverMessage>(&x)) {
        const auto &b = std::get<ipc::CoverMessage>(y);
        return a->device == b.device && a->width == b.width && a->height == b.height && a->length == b.length;
    }
    const auto &a = std::get<ipc::StateMessage>(x);
    const auto &b = std::get<ipc::StateMessage>(y);
    return a.device == b.device && same(a.standing, b.standing) && a.title == b.title && a.tags == b.tags
        && a.outputStalled == b.outputStalled;
}

// decode(encode(m)) is m, and encode is the same bytes the second time round. Every field
// has one size whatever its value, so the packet that was decoded was exactly that long:
// nothing left over went unread.
template <typename Message, typename Decode>
void roundTrip(const QByteArray &packet, const Message &decoded, Decode decode)
{
    const QByteArray once = ipc::encode(decoded);
    FUZZ_REQUIRE(once.size() == packet.size());
    const std::optional<Message> again = decode(once);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(same(decoded, *again));
    FUZZ_REQUIRE(ipc::encode(*again) == once);
}

// fitText's promise: at most maxBytes of UTF-8 of characters that print as themselves, the
// text itself with every other character as a space, cut short by less than one character.
void checkFitText(const QString &text, qsizetype maxBytes)
{
    const QByteArray fitted = ipc::fitText(text, maxBytes);
    FUZZ_REQUIRE(fitted.size() <= maxBytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString back = decoder.decode(fitted);
    FUZZ_REQUIRE(!decoder.hasError());
    for (const char32_t c : back.toUcs4())
        FUZZ_REQUIRE(c >= 0x20 && (c < 0x7F || c > 0x9F) && printsAsItself(c));

    QString clean;
    for (const char32_t c : text.toUcs4()) {
        if (printsAsItself(c))
            clean += QString::fromUcs4(&c, 1);
        else
            clean += QLatin1Char(' ');
    }
    const QByteArray whole = clean.toUtf8();
    FUZZ_REQUIRE(whole.startsWith(fitted));
    // A UTF-8 character is at most four bytes: a cut at its start leaves out fewer than that.
    FUZZ_REQUIRE(fitted.size() == whole.size() || fitted.size() > maxBytes - 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray packet(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const std::optional<ipc::Request> request = ipc::decodeRequest(packet))
        roundTrip(packet, *request, [](const QByteArray &p) { return ipc::decodeRequest(p); });

    QString why;
    if (const std::optional<ipc::EngineMessage> message = ipc::decodeEngineMessage(packet, &why))
        roundTrip(packet, *message, [](const QByteArray &p) { return ipc::decodeEngineMessage(p); });
    else
        FUZZ_REQUIRE(!why.isEmpty()); // the log names why the engine was let go

    if (const std::optional<ipc::Greeting> greeting = ipc::decodeGreeting(packet)) {
        const QByteArray once = ipc::encode(*greeting);
        FUZZ_REQUIRE(once == packet); // the greeting's layout has one way to say each thing
        FUZZ_REQUIRE(ipc::decodeGreeting(once) == greeting);
    }

    // The same bytes as a tag's text, read both as UTF-8 and as UTF-16 (where a surrogate
    // may stand alone), fitted to a bound from the first byte: 0 to past a title's.
    const qsizetype maxBytes = size ? qsizetype(data[0]) * 5 : 0;
    checkFitText(QString::fromUtf8(packet), maxBytes);
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    checkFitText(QString::fromUtf16(units.data(), qsizetype(units.size())), maxBytes);
    return 0;
}
