#pragma once
// A private PulseAudio server for the tests that are about sound: one null sink, its socket
// in a temporary folder, nothing shared with a desktop's server. The server ends with the
// test process. Recorder takes what reaches the sink from its monitor with parec, so a test
// can check from outside that a stream was heard and what it carried.
//
//   quavix::test::PulseServer pulse;
//   ASSERT_TRUE(pulse.isRunning()) << pulse.errorText();
//   qputenv("PULSE_SERVER", pulse.serverAddress());
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace quavix::test {

class PulseServer {
public:
    // The sink's sample rate; the monitor is recorded at this rate, mono.
    static constexpr int SampleRate = 44100;

    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    bool isRunning() const;
    QString errorText() const { return m_error; }
    // "unix:<folder>/native", for PULSE_SERVER.
    QByteArray serverAddress() const;
    // Runs pactl against this server; its standard output, empty when it failed.
    QByteArray pactl(const QStringList &args) const;
    // The client process ids of the streams now playing into the sink.
    std::vector<qint64> streamProcessIds() const;
    void stop();

    class Recorder {
    public:
        explicit Recorder(const PulseServer &server);
        ~Recorder();
        bool isRunning() const;
        // Ends the recording and returns the samples (mono, SampleRate, -1..1).
        std::vector<float> finish();

    private:
        QTemporaryDir m_dir;
        QProcess m_process;
    };

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

// Root mean square of samples [from, to).
double Rms(const std::vector<float> &samples, size_t from, size_t to);
// The strength of one frequency in samples [from, to) (Goertzel), as an amplitude 0..1.
double ToneLevel(const std::vector<float> &samples, size_t from, size_t to, double frequency,
                 int sampleRate = PulseServer::SampleRate);

} // namespace quavix::test
