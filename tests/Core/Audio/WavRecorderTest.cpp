/*
 * Tests a recorder that collects audio buffers as 16-bit mono PCM at 16 kHz and returns them as a
 * WAV file from finishWAV. Only the first channel of each buffer is kept, converted when its rate
 * differs, and a new converter is built whenever the format changes. finishWAV gives nothing for
 * fewer than 4800 samples, and appends after it are ignored. Whole buffers are taken until a byte
 * cap is reached.
 */
#include "Core/Audio/WavRecorder.h"

#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <limits>

namespace WavRecorderTests {
namespace {

namespace {

AudioBuffer constant(double sampleRate, int channels, qsizetype frames, float value)
{
    AudioBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channels = channels;
    buffer.samples.assign(size_t(frames * channels), value);
    return buffer;
}

// startFrame carries the phase on across consecutive buffers, so buffers cut from one tone join
// without jumps.
AudioBuffer sine(double sampleRate, qsizetype frames, double hertz, qsizetype startFrame = 0)
{
    AudioBuffer buffer = constant(sampleRate, 1, frames, 0);
    for (qsizetype i = 0; i < frames; ++i) {
        buffer.samples[size_t(i)] =
            float(0.5 * std::sin(2 * M_PI * hertz * double(startFrame + i) / sampleRate));
    }
    return buffer;
}

quint32 le32(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

qint16 pcmAt(const QByteArray &wav, qsizetype sample)
{
    // Samples follow the 44-byte header, two bytes each.
    return qFromLittleEndian<qint16>(wav.constData() + WavRecorder::headerSize + sample * 2);
}

TEST(WavRecorderTest, Header)
{
    const QByteArray header = WavRecorder::wavHeader(9600);
    // The RIFF size 9636 is the 9600 data bytes plus the 36 header bytes after that field; the
    // byte rate 32000 is 16000 samples × 2 bytes; a block align of 2 and 16 bits fit one 16-bit
    // channel.
    ASSERT_EQ(header.size(), 44);
    EXPECT_EQ(header.mid(0, 4), QByteArray("RIFF"));
    EXPECT_EQ(le32(header, 4), 9636u);
    EXPECT_EQ(header.mid(8, 4), QByteArray("WAVE"));
    EXPECT_EQ(header.mid(12, 4), QByteArray("fmt "));
    EXPECT_EQ(le32(header, 16), 16u);
    EXPECT_EQ(le16(header, 20), 1u);
    EXPECT_EQ(le16(header, 22), 1u);
    EXPECT_EQ(le32(header, 24), 16000u);
    EXPECT_EQ(le32(header, 28), 32000u);
    EXPECT_EQ(le16(header, 32), 2u);
    EXPECT_EQ(le16(header, 34), 16u);
    EXPECT_EQ(header.mid(36, 4), QByteArray("data"));
    EXPECT_EQ(le32(header, 40), 9600u);
    // The header for no data is pinned byte for byte.
    EXPECT_EQ(WavRecorder::wavHeader(0).toHex(),
              QByteArray("52494646240000005741564566"
                         "6d74201000000001000100803e0000007d00000200100064617461"
                         "00000000"));
}

TEST(WavRecorderTest, MinimumLength)
{
    struct Case
    {
        qsizetype frames;
        std::optional<qsizetype> wavSize;
    };
    // 4800 samples, 0.3 s at 16 kHz, is the shortest recording kept: it gives 44 + 9600 = 9644
    // bytes, and one sample less gives nothing.
    for (const Case c : {Case {4640, std::nullopt}, Case {4799, std::nullopt}, Case {4800, 9644},
                         Case {16000, 32044}}) {
        SCOPED_TRACE(c.frames);
        WavRecorder recorder;
        recorder.append(constant(16000, 1, c.frames, 0.25f));
        const auto wav = recorder.finishWAV();
        ASSERT_EQ(wav.has_value(), c.wavSize.has_value());
        if (wav) {
            EXPECT_EQ(wav->size(), *c.wavSize);
            EXPECT_EQ(le32(*wav, 4), quint32(*c.wavSize - 8));
            EXPECT_EQ(le32(*wav, 40), quint32(*c.wavSize - 44));
        }
    }
}

TEST(WavRecorderTest, SampleConversion)
{
    struct Case
    {
        float x;
        qint16 expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Conversion scales by 32767, truncates toward zero and clamps symmetrically: 0.5 gives
    // 16383.5, kept as 16383; -1.5 gives -32767, never -32768; NaN gives 0.
    const Case cases[] = {
        {1.5f, 32767}, {1.0f, 32767},   {-1.5f, -32767}, {-1.0f, -32767},
        {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0},       {1e-5f, 0},
        {-1e-5f, 0},   {inf, 32767},    {-inf, -32767},  {std::nanf(""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(WavRecorder::pcmSample(c.x), c.expected);
    }

    // The same through a recording, first channel only.
    AudioBuffer stereo = constant(16000, 2, 4800, 0.0f);
    // Samples are interleaved, so the even indices 0, 2, 4 and 6 are frames 0 to 3 of the first
    // channel.
    stereo.samples[0] = 1.5f;
    stereo.samples[1] = 0.25f; // second channel, dropped
    stereo.samples[2] = -1.5f;
    stereo.samples[4] = 0.5f;
    stereo.samples[6] = std::nanf("");
    WavRecorder recorder;
    recorder.append(stereo);
    const auto wav = recorder.finishWAV();
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->size(), 44 + 9600);
    EXPECT_EQ(pcmAt(*wav, 0), 32767);
    EXPECT_EQ(pcmAt(*wav, 1), -32767);
    EXPECT_EQ(pcmAt(*wav, 2), 16383);
    EXPECT_EQ(pcmAt(*wav, 3), 0);
}

TEST(WavRecorderTest, ResamplesToSixteenKilohertz)
{
    // One second of a 440 Hz tone at 48 kHz in capture-sized buffers.
    WavRecorder recorder;
    // The 48000 frames arrive as eleven buffers of 4096 frames and a last one of 2944.
    for (qsizetype start = 0; start < 48000; start += 4096) {
        recorder.append(sine(48000, std::min<qsizetype>(4096, 48000 - start), 440, start));
    }
    const auto wav = recorder.finishWAV();
    ASSERT_TRUE(wav.has_value());
    const qsizetype samples = (wav->size() - 44) / 2;
    // The converter holds back a few milliseconds that a stream never asked to end does not give.
    EXPECT_LE(samples, 16000);
    // 160 samples is 10 ms at 16 kHz.
    EXPECT_GE(samples, 16000 - 160);

    // The tone survives: its level and its frequency (zero crossings).
    double energy = 0;
    int crossings = 0;
    // The first and last 1000 samples are skipped, which keeps the converter's start and its
    // held-back end out of the measurement.
    for (qsizetype i = 1000; i < samples - 1000; ++i) {
        const double x = pcmAt(*wav, i) / 32767.0;
        energy += x * x;
        crossings += (pcmAt(*wav, i - 1) < 0) != (pcmAt(*wav, i) < 0);
    }
    const double seconds = double(samples - 2000) / 16000;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2, about 0.354; each cycle crosses zero twice,
    // hence the division by 2.
    EXPECT_NEAR(std::sqrt(energy / double(samples - 2000)), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(crossings / seconds / 2, 440, 2);
}

TEST(WavRecorderTest, FormatChangeMidwayBuildsANewConverter)
{
    WavRecorder recorder;
    recorder.append(sine(48000, 48000, 300)); // 1 s
    recorder.append(sine(44100, 44100, 300)); // 1 s, new converter
    recorder.append(constant(16000, 1, 16000, 0.1f)); // 1 s, no conversion
    recorder.append(sine(48000, 24000, 300)); // 0.5 s, a fresh converter again
    const auto wav = recorder.finishWAV();
    ASSERT_TRUE(wav.has_value());
    const qsizetype samples = (wav->size() - 44) / 2;
    // The expected total is 16000 + 16000 + 16000 + 8000 = 56000 samples, and each of the three
    // converted stretches may hold back up to 160.
    EXPECT_LE(samples, 56000);
    EXPECT_GE(samples, 56000 - 3 * 160);
}

TEST(WavRecorderTest, StopsAtTheCap)
{
    // Whole buffers are taken until the cap is reached; the last one may cross it.
    WavRecorder recorder;
    const AudioBuffer buffer = constant(16000, 1, 100'000, 0.1f); // 200,000 bytes each
    for (int i = 0; i < 100; ++i) {
        recorder.append(buffer);
    }
    const auto wav = recorder.finishWAV();
    ASSERT_TRUE(wav.has_value());
    // 94 buffers make 18,800,000 bytes (< cap); the 95th takes it to 19,000,000; no more.
    EXPECT_EQ(wav->size() - 44, 19'000'000);
    EXPECT_EQ(le32(*wav, 40), 19'000'000u);
}

TEST(WavRecorderTest, NothingIsAddedAfterFinishing)
{
    WavRecorder recorder;
    recorder.append(constant(16000, 1, 8000, 0.1f));
    const auto first = recorder.finishWAV();
    ASSERT_TRUE(first.has_value());
    // 8000 samples pass the 4800 minimum; a second finishWAV returning the same bytes shows that
    // this append was ignored.
    recorder.append(constant(16000, 1, 8000, 0.1f));
    EXPECT_EQ(recorder.finishWAV(), first);
}

TEST(WavRecorderTest, UnusableBuffersAreLeftOut)
{
    WavRecorder recorder;
    // A rate of 0, no channels, a negative rate and no frames are each dropped; only the last
    // buffer counts, and with exactly 4800 samples any leaked sample would change the 9644-byte
    // size.
    recorder.append(constant(0, 1, 4800, 0.1f));
    recorder.append(constant(16000, 0, 4800, 0.1f));
    recorder.append(constant(-8000, 1, 4800, 0.1f));
    recorder.append(constant(16000, 1, 0, 0.1f));
    recorder.append(constant(16000, 1, 4800, 0.1f));
    const auto wav = recorder.finishWAV();
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->size(), 44 + 9600);
}

} // namespace

} // namespace
} // namespace WavRecorderTests
