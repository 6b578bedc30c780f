// The engine decodes MP3 with mpg123's decoder, not FFmpeg's, which GStreamer would
// otherwise pick on a tie of ranks and which brings its whole library stack into memory.
// These checks decode real MP3 files both ways and hold the two to the same sound.

#include "media/gst/gstsetup.h"
#include "support/mediafixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Decoded {
    std::vector<float> samples; // interleaved stereo
    QStringList decoders; // factories of the audio decoders that ran
};

// Runs a pipeline description to its end; false on an error or after a minute.
bool runToEnd(const QByteArray &description, QStringList *decoders = nullptr)
{
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    if (error) {
        qWarning("%s", error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    if (decoders) {
        GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
            const char *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
            if (klass && std::strstr(klass, "Decoder") && std::strstr(klass, "Audio"))
                decoders->append(QString::fromUtf8(GST_OBJECT_NAME(factory)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return ended;
}

// Decodes a file to 32-bit float stereo at 44.1 kHz, through the given decoding part.
std::optional<Decoded> decode(const QString &file, const QString &raw, const QByteArray &decoding)
{
    Decoded result;
    const QByteArray description = "filesrc location=\"" + QFile::encodeName(file) + "\" ! " + decoding
        + " ! audioconvert ! audio/x-raw,format=F32LE,channels=2,rate=44100,layout=interleaved"
          " ! filesink location=\"" + QFile::encodeName(raw) + "\"";
    if (!runToEnd(description, &result.decoders))
        return std::nullopt;
    QFile in(raw);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = in.readAll();
    result.samples.resize(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(result.samples.data(), bytes.constData(), result.samples.size() * sizeof(float));
    return result;
}

double energy(const std::vector<float> &samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return sum;
}

// The difference between two decodings in decibels below the signal, at the best of the
// alignments within a frame either way (decoders may differ in the delay they trim). The
// shifts are tried from none outwards, so that once the right one is found every other
// stops early.
double differenceDb(const std::vector<float> &a, const std::vector<float> &b)
{
    double best = std::numeric_limits<double>::max();
    for (long step = 0; step <= 2 * 1152; ++step) {
        const long shift = (step % 2) ? (step + 1) / 2 : -step / 2;
        const std::size_t aStart = std::size_t(std::max(0L, shift)) * 2;
        const std::size_t bStart = std::size_t(std::max(0L, -shift)) * 2;
        if (aStart >= a.size() || bStart >= b.size())
            continue;
        const std::size_t n = std::min(a.size() - aStart, b.size() - bStart);
        if (n < std::size_t(2 * kRate)) // under a second in common: no fair comparison
            continue;
        double noise = 0;
        for (std::size_t i = 0; i < n && noise < best; ++i) {
            const double d = double(a[aStart + i]) - b[bStart + i];
            noise += d * d;
        }
        best = std::min(best, noise);
    }
    return 10 * std::log10(energy(a) / std::max(best, 1e-30));
}

} // namespace

class TestMp3Decoder : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesTheSameAsFfmpeg_data();
    void decodesTheSameAsFfmpeg();
    void declaredEncoderSilenceIsLeftOut();

private:
    QTemporaryDir m_dir;
    MediaFixtures m_media;
};

void TestMp3Decoder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    media::gst::ensureInitialised();
    for (const char *name : { "mpg123audiodec", "avdec_mp3", "lamemp3enc" }) {
        GstElementFactory *factory = gst_element_factory_find(name);
        QVERIFY2(factory, name);
        gst_object_unref(factory);
    }
}

void TestMp3Decoder::decodesTheSameAsFfmpeg_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("encoding");
    // Broadband noise exercises every band of the decoder; a tone, the plain case; a
    // variable bit rate file with a frame index, the kind most players meet.
    QTest::newRow("pink noise, CBR 128") << QByteArray("audiotestsrc wave=pink-noise volume=0.4")
                                         << QByteArray("lamemp3enc target=bitrate bitrate=128 cbr=true");
    QTest::newRow("tone, CBR 320") << QByteArray("audiotestsrc wave=sine freq=997 volume=0.7")
                                   << QByteArray("lamemp3enc target=bitrate bitrate=320 cbr=true");
    QTest::newRow("noise, VBR with Xing") << QByteArray("audiotestsrc wave=white-noise volume=0.2")
                                          << QByteArray("lamemp3enc target=quality quality=2 ! xingmux");
}

void TestMp3Decoder::decodesTheSameAsFfmpeg()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, encoding);
    const QString mp3 = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral(".mp3"));
    QVERIFY(runToEnd(source + " samplesperbuffer=4410 num-buffers=30 ! audio/x-raw,rate=44100,channels=2 ! "
        + encoding + " ! filesink location=\"" + QFile::encodeName(mp3) + "\""));

    // What the engine's decoding bin chooses by itself, after the engine's own set-up.
    const auto chosen = decode(mp3, m_dir.filePath(QStringLiteral("chosen.raw")), "decodebin");
    QVERIFY(chosen);
    QCOMPARE(chosen->decoders, QStringList { QStringLiteral("mpg123audiodec") });
    // FFmpeg's decoder, named outright.
    const auto ffmpeg = decode(mp3, m_dir.filePath(QStringLiteral("ffmpeg.raw")), "mpegaudioparse ! avdec_mp3");
    QVERIFY(ffmpeg);
    QCOMPARE(ffmpeg->decoders, QStringList { QStringLiteral("avdec_mp3") });

    // Three seconds of sound, not silence, give or take a frame of the encoder's delay.
    const double seconds = double(chosen->samples.size()) / 2 / kRate;
    QVERIFY2(std::abs(seconds - 3.0) < 0.06, qPrintable(QString::number(seconds)));
    QVERIFY(std::abs(double(chosen->samples.size()) - double(ffmpeg->samples.size())) <= 2 * 1152);
    QVERIFY(energy(chosen->samples) / double(chosen->samples.size()) > 1e-4);
    // The same sound: what differs lies at least 60 dB under it, far below anything heard
    // (measured 72-90 dB: rounding, mostly; a decoding error is within a few dB of the sound).
    const double db = differenceDb(chosen->samples, ffmpeg->samples);
    QVERIFY2(db > 60, qPrintable(QStringLiteral("difference only %1 dB below the sound").arg(db)));
}

void TestMp3Decoder::declaredEncoderSilenceIsLeftOut()
{
    // A tone that starts at the source's first sample, encoded by lame, whose frame index
    // tells the encoder's delay and padding: decoded, it is the source's samples, the first
    // of them sounding, none before or after (1105 samples of silence lead the sound as it
    // is decoded, the encoder's delay and the decoder's). The parser marks what to clip and
    // the decoder the engine chooses clips it. (FFmpeg's decoder clips it too, but GStreamer
    // 1.22's wrapper leaks the note it hands FFmpeg for every clipped frame.)
    constexpr qint64 kSamples = 2 * kRate;
    QVERIFY(m_media.isValid());
    QVERIFY2(m_media.makeTone(QStringLiteral("gapless.mp3"), QStringLiteral("lamemp3enc ! xingmux"), 2),
        qPrintable(m_media.lastError()));
    QVERIFY2(m_media.declareEncoderDelay("gapless.mp3", kSamples), qPrintable(m_media.lastError()));
    const auto decoded = decode(QString::fromLocal8Bit(m_media.path(QByteArray("gapless.mp3"))),
        m_dir.filePath(QStringLiteral("gapless.raw")), "decodebin");
    QVERIFY(decoded);
    QCOMPARE(decoded->decoders, QStringList { QStringLiteral("mpg123audiodec") });
    QCOMPARE(qint64(decoded->samples.size() / 2), kSamples);
    // A tone at half the full scale passes a hundredth of it within its first two samples.
    const auto first = std::find_if(decoded->samples.begin(), decoded->samples.end(),
        [](float s) { return std::abs(s) > 0.01f; });
    const auto firstLoud = (first - decoded->samples.begin()) / 2;
    QVERIFY2(firstLoud <= 2, qPrintable(QString::number(firstLoud)));
}

QTEST_GUILESS_MAIN(TestMp3Decoder)
#include "test_mp3decoder.moc"
