/*
 * Produces the demo's media from a seed and some text: melodies as 16-bit mono samples, their MP3
 * encoding and loudness tag, timed lyrics, and JPEG pictures. For audio the caller goes from
 * synthesis through the level change to encoding, then may put a tag in front of the MP3 bytes.
 * Each picture function paints background, decoration and text in that order and saves the result.
 * Random choices come from a generator local to each call and seeded by the caller, so calls share
 * no changing state and can run on several threads. Adding or reordering random draws changes
 * everything drawn after them.
 */
#include "services/catalogue/DemoMedia.h"

#include <lame/lame.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

namespace catalogue {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Equal temperament with note 69 at 440 Hz and twelve semitones to the octave: 81 gives 880 Hz, 57
// gives 220 Hz.
double midiToHz(double midi)
{
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// One note to be mixed: frequency in Hz, start and length in seconds, and a linear gain.
struct Voice {
    double freq;
    double start; // seconds
    double length;
    double gain;
};

QString qs(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QColor hueColor(std::mt19937 &rng, int saturation, int value)
{
    return QColor::fromHsv(std::uniform_int_distribution<int>(0, 359)(rng), saturation, value);
}

// Names and titles may hold Chinese text, so a font family with those glyphs is asked for. Qt
// substitutes another when it isn't installed.
QFont cjkFont(int pixelSize, bool bold)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Shrinks the font until the text fits the width.
void fitText(QPainter &p, const QRect &box, const QString &text, int pixelSize, bool bold, int flags)
{
    QFont f = cjkFont(pixelSize, bold);
    // From 36 the sizes tried are 36, 34 and so on down to 10. The loop then ends without applying
    // 8, so text that is too wide even at 10 is drawn at 10.
    while (pixelSize > 8) {
        f.setPixelSize(pixelSize);
        if (QFontMetrics(f).horizontalAdvance(text) <= box.width())
            break;
        pixelSize -= 2;
    }
    p.setFont(f);
    p.drawText(box, flags, text);
}

// Returns false when the file can't be written; the folder must exist already.
bool saveJpeg(const QImage &img, const std::filesystem::path &file)
{
    return img.save(QString::fromStdString(file.string()), "JPG", 88);
}

} // namespace

// Composes a list of notes first, then mixes them into a float buffer and scales that to 16 bits.
// The result has exactly seconds * kDemoSampleRate samples.
std::vector<short> synthesizeMelody(std::uint32_t seed, int seconds)
{
    std::mt19937 rng(seed);
    const int n = seconds * kDemoSampleRate;
    std::vector<float> mix(static_cast<size_t>(n), 0.0f);

    const double bpm = std::uniform_real_distribution<double>(72, 140)(rng);
    const double beat = 60.0 / bpm;
    const int root = std::uniform_int_distribution<int>(55, 66)(rng);
    const bool minor = rng() % 3 == 0;
    // Semitones above the root. Both are five-note scales running on into the next octave, which
    // keeps random steps from sounding harsh. Their eight entries are why degrees are clamped to
    // 0..7.
    const int majorScale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    const int minorScale[] = {0, 3, 5, 7, 10, 12, 15, 17};
    const int *scale = minor ? minorScale : majorScale;
    // Timbre: weights of the first harmonics.
    double harmonics[4];
    for (double &h : harmonics)
        h = std::uniform_real_distribution<double>(0.05, 0.6)(rng);
    // The fundamental stays the strongest; the overtones keep their random weights of 0.05 to 0.6.
    harmonics[0] = 1.0;

    std::vector<Voice> voices;
    const double lengths[] = {0.5, 0.5, 1.0, 1.0, 1.0, 1.5, 2.0};
    // A four-bar motif, repeated with variation, so the tune sounds like a tune.
    std::vector<std::pair<int, double>> motif;
    double motifBeats = 0;
    int degree = 2;
    // Sixteen beats are four bars of four. The last note may overshoot: from 15.5 beats a two-beat
    // note ends at 17.5.
    while (motifBeats < 16) {
        // Moving at most two scale steps from the previous note makes a smooth line.
        degree = std::clamp(degree + std::uniform_int_distribution<int>(-2, 2)(rng), 0, 7);
        const double len = lengths[rng() % 7];
        motif.emplace_back(degree, len);
        motifBeats += len;
    }
    double t = 0.2;
    int round = 0;
    // No note starts in the last half second, where the piece is fading out.
    while (t < seconds - 0.5) {
        for (auto [deg, len] : motif) {
            if (t >= seconds - 0.5)
                break;
            int d = deg;
            // Every second repetition moves about a quarter of its notes by -1, 0 or +1 scale
            // step, so the tune varies but stays recognisable.
            if (round % 2 == 1 && rng() % 4 == 0)
                d = std::clamp(d + static_cast<int>(rng() % 3) - 1, 0, 7);
            // A note sounds for 95% of its time, which separates it from the next: at 120 beats a
            // minute a one-beat note takes 0.5 s and sounds for 0.475 s.
            voices.push_back({midiToHz(root + scale[d]), t, len * beat * 0.95, 0.5});
            t += len * beat;
        }
        ++round;
    }
    // Bass: the root or fifth on every bar.
    for (double b = 0.2; b < seconds - 0.5; b += 4 * beat) {
        // The third bar of each four gets the fifth, seven semitones up. The bass lies two octaves
        // below the root.
        const int step = (static_cast<int>(b / (4 * beat)) % 4 == 2) ? 7 : 0;
        voices.push_back({midiToHz(root - 24 + step), b, 4 * beat * 0.9, 0.35});
    }

    for (const Voice &v : voices) {
        const int s0 = static_cast<int>(v.start * kDemoSampleRate);
        // Cuts a note that would run past the end of the buffer.
        const int len = std::min(static_cast<int>(v.length * kDemoSampleRate), n - s0);
        const double w = 2 * kPi * v.freq / kDemoSampleRate;
        for (int i = 0; i < len; ++i) {
            // The envelope rises over 15 ms, falls from full level towards 0.6, and goes to zero
            // in the last 50 ms. Without the ramps each note would start and stop with a click.
            const double tt = static_cast<double>(i) / kDemoSampleRate;
            // Attack, decay to sustain, release at the end.
            double env = std::min(1.0, tt / 0.015) * (0.6 + 0.4 * std::exp(-tt * 6));
            const double rest = static_cast<double>(len - i) / kDemoSampleRate;
            if (rest < 0.05)
                env *= rest / 0.05;
            double sample = 0;
            for (int h = 0; h < 4; ++h)
                sample += harmonics[h] * std::sin(w * (h + 1) * i);
            mix[static_cast<size_t>(s0 + i)] += static_cast<float>(v.gain * env * sample);
        }
    }

    // The floor keeps the division below defined when nothing was mixed, as in a piece too short
    // for any note.
    float peak = 0.001f;
    for (float s : mix)
        peak = std::max(peak, std::abs(s));
    std::vector<short> out(static_cast<size_t>(n));
    // Brings the loudest sample to 70% of full scale, so the conversion to short can't overflow.
    const float scaleTo = 0.7f * 32767.0f / peak;
    for (size_t i = 0; i < out.size(); ++i) {
        // Fade the whole piece in and out.
        const double edge = std::min({1.0, i / (0.3 * kDemoSampleRate), (n - i) / (0.8 * kDemoSampleRate)});
        out[i] = static_cast<short>(mix[i] * scaleTo * edge);
    }
    return out;
}

// Returns an empty vector on any failure. The unique_ptr closes the encoder on each way out.
std::vector<unsigned char> encodeMp3(const std::vector<short> &samples)
{
    std::unique_ptr<lame_global_flags, decltype(&lame_close)> gf(lame_init(), &lame_close);
    if (!gf)
        return {};
    lame_set_in_samplerate(gf.get(), kDemoSampleRate);
    lame_set_out_samplerate(gf.get(), kDemoSampleRate);
    lame_set_num_channels(gf.get(), 1);
    lame_set_mode(gf.get(), MONO);
    lame_set_brate(gf.get(), 48);
    lame_set_quality(gf.get(), 7);
    // Without this LAME reserves a first frame for an information tag that has to be filled in
    // after encoding.
    lame_set_bWriteVbrTag(gf.get(), 0);
    if (lame_init_params(gf.get()) < 0)
        return {};
    // The worst case LAME documents, 1.25 bytes a sample plus 7200: 1000 samples get 8450 bytes.
    std::vector<unsigned char> out(samples.size() * 5 / 4 + 7200);
    const int written =
        lame_encode_buffer(gf.get(), samples.data(), samples.data(), static_cast<int>(samples.size()),
                           out.data(), static_cast<int>(out.size()));
    if (written < 0)
        return {};
    // LAME holds back samples until a frame is full; the flush writes the rest right behind the
    // bytes already there.
    const int tail =
        lame_encode_flush(gf.get(), out.data() + written, static_cast<int>(out.size()) - written);
    if (tail < 0)
        return {};
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

// Gives 0, -6 or -12 dB. Halving the seed first drops the bit demoTrackTagged uses, so six
// consecutive seeds starting at an even multiple of three, such as 0 to 5, cover each level both
// tagged and untagged.
double demoTrackLevelDb(std::uint32_t seed)
{
    return -6.0 * static_cast<double>((seed / 2) % 3);
}

void applyLevel(std::vector<short> &samples, double db)
{
    // Decibels to an amplitude factor: -6 dB is about 0.501, so 10000 becomes 5012. The clamp
    // matters for positive levels, where the product could leave the range of short.
    const double factor = std::pow(10.0, db / 20.0);
    for (short &s : samples)
        s = static_cast<short>(std::lround(std::clamp(s * factor, -32768.0, 32767.0)));
}

bool demoTrackTagged(std::uint32_t seed)
{
    return seed % 2 == 0;
}

// The gain that would bring the mean square level to -18 dB relative to full scale. A mean square
// of 0.01 is -20 dB and gives +2 dB. Empty or silent input gives 0, as the logarithm of zero has
// no finite value.
double replayGainDb(const std::vector<short> &samples)
{
    double sum = 0;
    for (short s : samples)
        sum += (s / 32768.0) * (s / 32768.0);
    const double meanSquare = samples.empty() ? 0 : sum / static_cast<double>(samples.size());
    if (meanSquare <= 0)
        return 0;
    return -18.0 - 10.0 * std::log10(meanSquare);
}

// Peak as a fraction of full scale. The widening to int lets -32768 be negated, and it yields
// exactly 1.0.
double samplePeak(const std::vector<short> &samples)
{
    int peak = 0;
    for (short s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak / 32768.0;
}

// Puts an ID3v2.3 tag with two text frames before the MP3 data, which is copied unchanged.
std::vector<unsigned char> withReplayGainTag(const std::vector<unsigned char> &mp3, double gainDb,
                                             double peak)
{
    auto frame = [](const std::string &description, const std::string &value) {
        // TXXX: encoding (0, ISO-8859-1), description, NUL, value; the size is plain in v2.3.
        std::string body(1, '\0');
        body += description;
        body += '\0';
        body += value;
        std::string f = "TXXX";
        const auto size = static_cast<std::uint32_t>(body.size());
        for (int shift : {24, 16, 8, 0})
            f += static_cast<char>((size >> shift) & 0xFF);
        // Two flag bytes, none set. The size before them counts the body only, without the
        // ten-byte frame header.
        f += std::string(2, '\0');
        return f + body;
    };
    char gain[32], peakText[32];
    std::snprintf(gain, sizeof gain, "%+.2f dB", gainDb);
    std::snprintf(peakText, sizeof peakText, "%.6f", peak);
    const std::string frames =
        frame("REPLAYGAIN_TRACK_GAIN", gain) + frame("REPLAYGAIN_TRACK_PEAK", peakText);
    // The tag's size is syncsafe: seven bits a byte.
    const auto size = static_cast<std::uint32_t>(frames.size());
    // The length is given because the literal contains zero bytes, at which a plain conversion
    // would stop.
    std::string tag = std::string("ID3\x03\x00\x00", 6);
    // Keeping the top bit clear means the size can't look like an MPEG sync pattern. A size of 200
    // is written as 0, 0, 1, 72, since 128 + 72 = 200.
    for (int shift : {21, 14, 7, 0})
        tag += static_cast<char>((size >> shift) & 0x7F);
    tag += frames;
    std::vector<unsigned char> out(tag.begin(), tag.end());
    out.insert(out.end(), mp3.begin(), mp3.end());
    return out;
}

std::string makeLyric(const std::string &title, const std::string &artist, const std::string &album,
                      const std::vector<std::string> &lines, int seconds)
{
    std::string out = "[ti:" + title + "]\n[ar:" + artist + "]\n[al:" + album + "]\n[by:Quavix demo]\n";
    // The title line first, then the lines spread over the track, the last one well
    // before its end.
    const int count = static_cast<int>(lines.size()) + 1;
    // With two lines and 30 seconds, count is 3 and step 9.5, giving stamps 00:00.50, 00:10.00 and
    // 00:19.50. Without lines only the title line is written.
    const double step = (seconds - 1.5) / count;
    for (int i = 0; i < count; ++i) {
        const int cs = static_cast<int>((0.5 + i * step) * 100); // hundredths
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", cs / 6000, (cs / 100) % 60, cs % 100);
        out += stamp + (i == 0 ? title + " - " + artist : lines[static_cast<size_t>(i - 1)]) + "\n";
    }
    return out;
}

bool drawAlbumCover(const std::filesystem::path &middle, const std::filesystem::path &small,
                    const std::string &album, const std::string &artist, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    const int S = 300;
    // A new QImage has undefined pixels, so the gradient must fill it completely.
    QImage img(S, S, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor a = hueColor(rng, 150, 230);
    // The second hue lies 40 to 159 degrees further round the colour wheel, wrapped at 360, so the
    // gradient always shows two distinct colours.
    const QColor b = QColor::fromHsv((a.hsvHue() + 40 + static_cast<int>(rng() % 120)) % 360, 200, 120);
    QLinearGradient g(0, 0, S, S);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    // Soft circles.
    for (int i = 0; i < 6; ++i) {
        QColor c = hueColor(rng, 90, 255);
        c.setAlpha(50 + static_cast<int>(rng() % 60));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const int r = 30 + static_cast<int>(rng() % 90);
        p.drawEllipse(QPoint(static_cast<int>(rng() % S), static_cast<int>(rng() % S)), r, r);
    }
    // A record peeking out.
    p.setBrush(QColor(20, 20, 24, 220));
    p.drawEllipse(QPoint(S - 90, 110), 70, 70);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // The dark brush is still set, so each ring also fills its disc and the record gets denser
    // towards the middle.
    for (int r = 20; r < 70; r += 8)
        p.drawEllipse(QPoint(S - 90, 110), r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(a.lighter(120));
    p.drawEllipse(QPoint(S - 90, 110), 16, 16);
    // Title band.
    p.fillRect(QRect(0, S - 96, S, 96), QColor(0, 0, 0, 110));
    p.setPen(Qt::white);
    fitText(p, QRect(14, S - 92, S - 28, 52), qs(album), 36, true, Qt::AlignLeft | Qt::AlignVCenter);
    p.setPen(QColor(235, 235, 235));
    fitText(p, QRect(14, S - 42, S - 28, 30), qs(artist), 20, false, Qt::AlignLeft | Qt::AlignVCenter);
    // Painting must end before the image is read for saving.
    p.end();
    // The small cover is scaled from the finished one; both are square, so ignoring the aspect
    // ratio distorts nothing.
    return saveJpeg(img, middle) &&
           saveJpeg(img.scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), small);
}

bool drawArtistPortrait(const std::filesystem::path &file, const std::string &name, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    const int S = 240;
    QImage img(S, S, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = hueColor(rng, 120, 220);
    QRadialGradient g(S * 0.35, S * 0.3, S * 0.9);
    g.setColorAt(0, base.lighter(140));
    g.setColorAt(1, base.darker(180));
    p.fillRect(img.rect(), g);
    // A silhouette: head and shoulders.
    QColor figure(255, 255, 255, 150);
    p.setPen(Qt::NoPen);
    p.setBrush(figure);
    p.drawEllipse(QPoint(S / 2, 92), 42, 48);
    QPainterPath shoulders;
    shoulders.moveTo(S / 2 - 90, S - 44);
    shoulders.cubicTo(S / 2 - 80, 150, S / 2 + 80, 150, S / 2 + 90, S - 44);
    // The closing edge lies at S - 44, where the name bar begins, so the figure seems to rise from
    // behind the bar.
    shoulders.closeSubpath();
    p.drawPath(shoulders);
    // Stage lights.
    for (int i = 0; i < 3; ++i) {
        QColor c = hueColor(rng, 80, 255);
        c.setAlpha(70);
        p.setBrush(c);
        p.drawEllipse(QPoint(static_cast<int>(rng() % S), static_cast<int>(rng() % 60)), 18, 18);
    }
    p.fillRect(QRect(0, S - 44, S, 44), QColor(0, 0, 0, 140));
    p.setPen(Qt::white);
    fitText(p, QRect(8, S - 44, S - 16, 44), qs(name), 26, true, Qt::AlignCenter);
    p.end();
    return saveJpeg(img, file);
}

bool drawTopicPicture(const std::filesystem::path &file, const std::string &title, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    QImage img(240, 120, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor a = hueColor(rng, 170, 210);
    QLinearGradient g(0, 0, 240, 0);
    g.setColorAt(0, a);
    g.setColorAt(1, a.darker(200));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 90), 3));
    for (int i = 0; i < 5; ++i) {
        const int y = 20 + i * 18;
        // Lines start at x = 150 and are at most 79 long, so they end inside the 240 pixel width.
        // The title is painted over them.
        p.drawLine(150, y, 150 + static_cast<int>(rng() % 80), y);
    }
    p.setPen(Qt::white);
    fitText(p, QRect(12, 0, 216, 120), qs(title), 30, true, Qt::AlignLeft | Qt::AlignVCenter);
    p.end();
    return saveJpeg(img, file);
}

bool drawUserPicture(const std::filesystem::path &file, const std::string &name, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    QImage img(96, 96, QImage::Format_RGB32);
    img.fill(QColor(245, 245, 245));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hueColor(rng, 140, 200));
    p.drawEllipse(QRect(4, 4, 88, 88));
    p.setPen(Qt::white);
    const QString text = qs(name);
    // Only the first character is shown, as an initial; an empty name leaves the disc blank.
    fitText(p, QRect(4, 4, 88, 88), text.left(1).toUpper(), 44, true, Qt::AlignCenter);
    p.end();
    return saveJpeg(img, file);
}

} // namespace catalogue
