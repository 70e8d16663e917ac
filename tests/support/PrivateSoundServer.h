#pragma once

// A sound server of the test's own: PulseAudio on a socket in a temporary folder, with a null sink
// as the speaker (what is played there is recorded from its monitor) and a source that plays a
// tone as the microphone. PULSE_SERVER points this process (and GStreamer in it) at it; nothing of the user's
// own sound server is touched.
//
//     PrivateSoundServer sound;
//     if (!sound.start(660))
//         QSKIP(qPrintable(sound.why()));
//     sound.startRecording();
//     ... QTRY_VERIFY(sound.speakerPeak(1200) > 0.05);

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

class PrivateSoundServer
{
public:
    static constexpr char kSpeaker[] = "zdr_speaker";
    static constexpr char kMicrophone[] = "zdr_microphone";
    static constexpr int kRate = 48000;
    static constexpr int kWindowMs = 50; // the speaker's level is kept per window of this length

    ~PrivateSoundServer() { stop(); }

    // Starts the server with a microphone that plays a tone of `toneHz`. False (why()) when
    // PulseAudio is missing or does not come up.
    bool start(int toneHz)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        m_pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
        m_parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
        if (daemon.isEmpty() || m_pactl.isEmpty() || m_parec.isEmpty()) {
            m_why = QStringLiteral("no PulseAudio here (pulseaudio, pulseaudio-utils: scripts/install-deps)");
            return false;
        }
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return false;
        }
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(daemon, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                                QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                                QStringLiteral("-L"),
                                QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket,
                                QStringLiteral("-L"),
                                QStringLiteral("module-null-sink sink_name=%1 rate=%2").arg(QLatin1String(kSpeaker)).arg(kRate),
                                // The microphone: a tone played into a sink of its own, whose
                                // monitor, remapped, is an ordinary source. It hands out what it
                                // hears every few milliseconds, as a real microphone does (the
                                // server's own sine source does so in bursts seconds apart).
                                QStringLiteral("-L"),
                                QStringLiteral("module-null-sink sink_name=zdr_tone rate=%1").arg(kRate),
                                QStringLiteral("-L"),
                                QStringLiteral("module-sine sink=zdr_tone frequency=%1").arg(toneHz),
                                QStringLiteral("-L"),
                                QStringLiteral("module-remap-source master=zdr_tone.monitor source_name=%1")
                                    .arg(QLatin1String(kMicrophone))});
        if (!m_daemon.waitForStarted(10000)) {
            m_why = QStringLiteral("pulseaudio does not start");
            return false;
        }
        const bool up = QTest::qWaitFor([this] { return QFile::exists(m_socket) && pactl({QStringLiteral("info")}).has_value(); },
                                        15000);
        if (!up) {
            m_why = QStringLiteral("pulseaudio did not come up");
            return false;
        }
        pactl({QStringLiteral("set-default-sink"), QLatin1String(kSpeaker)});
        pactl({QStringLiteral("set-default-source"), QLatin1String(kMicrophone)});
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + m_socket).toUtf8());
        return true;
    }

    QString why() const { return m_why; }

    void stop()
    {
        for (QProcess *p : {&m_recorder, &m_daemon}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    // What pactl prints, or nullopt when it fails.
    std::optional<QByteArray> pactl(const QStringList &arguments) const
    {
        QProcess p;
        p.start(m_pactl, QStringList{QStringLiteral("-s"), m_socket} + arguments);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }

    // The streams that record from the microphone (the application's capture among them).
    int captureStreams() const
    {
        const std::optional<QByteArray> sources = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
        const std::optional<QByteArray> outputs =
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        if (!sources || !outputs)
            return -1;
        QByteArray microphone;
        for (const QByteArray &line : sources->split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() > 1 && fields.at(1) == kMicrophone)
                microphone = fields.at(0);
        }
        int n = 0;
        for (const QByteArray &line : outputs->split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() > 1 && fields.at(1) == microphone)
                ++n;
        }
        return n;
    }

    // Records what the speaker plays from now on (mono, kRate). Called again, it starts again:
    // the sound server moves the recording to the default source when that comes back after it
    // went (a microphone taken away and brought back).
    void startRecording()
    {
        if (m_recorder.state() != QProcess::NotRunning) {
            m_recorder.kill();
            m_recorder.waitForFinished(5000);
        }
        m_pending.clear();
        if (!m_clock.isValid())
            m_clock.start();
        QObject::disconnect(&m_recorder, &QProcess::readyReadStandardOutput, nullptr, nullptr);
        QObject::connect(&m_recorder, &QProcess::readyReadStandardOutput, &m_recorder, [this] { takeRecorded(); });
        m_recorder.start(m_parec, {QStringLiteral("-s"), m_socket, QStringLiteral("-d"),
                                   QLatin1String(kSpeaker) + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                                   QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
                                   QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        m_recorder.waitForStarted(10000);
    }

    // The loudest sample the speaker played in the last `ms` (0..1), and the pitch of what it
    // played loudly then (Hz, the median of the loud windows' zero crossings; 0 when silent).
    double speakerPeak(int ms) const
    {
        double peak = 0;
        for (const Window &w : recent(ms))
            peak = std::max(peak, w.peak);
        return peak;
    }
    double speakerFrequency(int ms) const
    {
        const double peak = speakerPeak(ms);
        QList<double> pitches;
        for (const Window &w : recent(ms)) {
            if (peak > 0 && w.peak >= peak / 2)
                pitches << w.crossings * 1000.0 / (2.0 * kWindowMs);
        }
        if (pitches.isEmpty())
            return 0;
        std::sort(pitches.begin(), pitches.end());
        return pitches.at(pitches.size() / 2);
    }

private:
    struct Window
    {
        qint64 endMs = 0;
        double peak = 0;
        int crossings = 0;
    };

    QList<Window> recent(int ms) const
    {
        QList<Window> out;
        const qint64 from = m_clock.elapsed() - ms;
        for (const Window &w : m_windows) {
            if (w.endMs >= from)
                out << w;
        }
        return out;
    }

    void takeRecorded()
    {
        m_pending += m_recorder.readAllStandardOutput();
        constexpr qsizetype kWindowBytes = qsizetype(kRate) * kWindowMs / 1000 * 2;
        while (m_pending.size() >= kWindowBytes) {
            const auto *s = reinterpret_cast<const qint16 *>(m_pending.constData());
            Window w;
            w.endMs = m_clock.elapsed();
            int peak = 0;
            for (qsizetype i = 0; i < kWindowBytes / 2; ++i) {
                peak = std::max(peak, std::abs(int(s[i])));
                if (i > 0 && (s[i - 1] < 0) != (s[i] < 0))
                    ++w.crossings;
            }
            w.peak = peak / 32768.0;
            m_windows << w;
            if (m_windows.size() > 2000)
                m_windows.removeFirst();
            m_pending.remove(0, kWindowBytes);
        }
    }

    QTemporaryDir m_dir;
    QString m_socket, m_pactl, m_parec, m_why;
    QProcess m_daemon, m_recorder;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    QList<Window> m_windows;
};
