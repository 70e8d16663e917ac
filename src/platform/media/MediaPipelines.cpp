// GStreamer's headers first: GLib names a struct member "signals", which Qt's keyword macro would
// rewrite.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include "platform/media/MediaPipelines.h"

#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QTime>
#include <QUrl>
#include <QDebug>
#include <QMetaObject>

#include <cmath>
#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace platform::media {

namespace {

// The elements every media session needs; without one of them the engine does not start.
constexpr const char *kRequiredElements[] = {
    "webrtcbin", "nicesrc", "nicesink", "dtlsdec", "dtlssrtpenc", "srtpenc", "rtpbin",
    "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
    "appsrc", "appsink", "videotestsrc", "audiotestsrc", "videoconvert", "videoscale", "videorate",
    "audioconvert", "audioresample", "audiomixer", "valve", "volume", "tee", "queue", "fakesink",
    "identity",
};

QString gstErrorText(GError *error)
{
    QString text = error ? QString::fromUtf8(error->message) : u"unknown error"_s;
    if (error)
        g_error_free(error);
    return text;
}

qint64 wallClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Pictures of the test sources (BGRx, 4 bytes a pixel).
void fillRect(guint8 *data, int stride, int width, int height, int x, int y, int w, int h, guint32 bgrx)
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int row = y0; row < y1; ++row) {
        auto *line = reinterpret_cast<guint32 *>(data + qsizetype(row) * stride);
        for (int col = x0; col < x1; ++col)
            line[col] = bgrx;
    }
}

// A digit of a seven-segment clock, so that the picture needs no fonts (the development
// service's teacher draws it in a process without a GUI).
void drawDigit(guint8 *data, int stride, int width, int height, int x, int y, int s, int digit)
{
    static constexpr unsigned char kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const unsigned char m = kSegments[digit % 10];
    const int t = std::max(2, s / 5); // stroke
    const guint32 ink = 0xFF000000u;
    if (m & 0x01) fillRect(data, stride, width, height, x + t, y, s, t, ink); // top
    if (m & 0x02) fillRect(data, stride, width, height, x + s + t, y + t, t, s, ink); // upper right
    if (m & 0x04) fillRect(data, stride, width, height, x + s + t, y + s + 2 * t, t, s, ink); // lower right
    if (m & 0x08) fillRect(data, stride, width, height, x + t, y + 2 * s + 2 * t, s, t, ink); // bottom
    if (m & 0x10) fillRect(data, stride, width, height, x, y + s + 2 * t, t, s, ink); // lower left
    if (m & 0x20) fillRect(data, stride, width, height, x, y + t, t, s, ink); // upper left
    if (m & 0x40) fillRect(data, stride, width, height, x + t, y + s + t, s, t, ink); // middle
}

} // namespace

// The time code in the top rows and a clock (minutes, seconds, tenths) in the lower third.
void stampTestPicture(unsigned char *data, int stride, int width, int height, qint64 nowMs)
{
    const quint32 code = quint32(quint64(nowMs) & 0xFFFFFFFFu);
    const double block = double(width) / kTimeCodeBits;
    for (int bit = 0; bit < kTimeCodeBits; ++bit) {
        const bool one = (code >> (kTimeCodeBits - 1 - bit)) & 1u;
        const int x = int(std::lround(bit * block));
        const int w = int(std::lround((bit + 1) * block)) - x;
        fillRect(data, stride, width, height, x, 0, w, kTimeCodeRows, one ? 0xFFFFFFFFu : 0xFF000000u);
    }
    const QTime t = QDateTime::fromMSecsSinceEpoch(nowMs).time();
    const int digits[] = {t.minute() / 10, t.minute() % 10, t.second() / 10, t.second() % 10, t.msec() / 100};
    const int s = std::max(6, height / 16);
    const int th = std::max(2, s / 5);
    const int digitWidth = s + 2 * th + s / 2;
    const int boxW = 5 * digitWidth + s;
    const int boxH = 2 * s + 3 * th + s / 2;
    const int bx = (width - boxW) / 2;
    const int by = height * 2 / 3;
    fillRect(data, stride, width, height, bx, by, boxW, boxH, 0xFFFFFFFFu);
    for (int i = 0; i < 5; ++i)
        drawDigit(data, stride, width, height, bx + s / 4 + i * digitWidth + (i == 4 ? s / 2 : 0), by + s / 4, s, digits[i]);
}

namespace {

struct StampGeometry
{
    int width;
    int height;
};

GstPadProbeReturn onStampProbeWithGeometry(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto *g = static_cast<const StampGeometry *>(data);
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    const int stride = g->width * 4;
    if (map.size >= gsize(stride) * gsize(g->height))
        stampTestPicture(map.data, stride, g->width, g->height, wallClockMs());
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// The teacher's tone sounds in even seconds of the wall clock only (S16 mono, 48 kHz).
GstPadProbeReturn onToneProbe(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    auto *samples = reinterpret_cast<gint16 *>(map.data);
    const gsize n = map.size / 2;
    // The buffer has just been made: its last sample is now.
    const double endMs = double(wallClockMs());
    for (gsize i = 0; i < n; ++i) {
        const double atMs = endMs - double(n - i) * 1000.0 / 48000.0;
        if (qint64(std::floor(atMs / 1000.0)) % 2 != 0)
            samples[i] = 0;
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

// Upstream requests to renegotiate stop at this pad (the caps before it are fixed).
void dropReconfigure(GstElement *element, const char *padName)
{
    GstPad *pad = gst_element_get_static_pad(element, padName);
    if (!pad)
        return;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP
                                                                                            : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(pad);
}

void linkProbe(GstElement *element, const char *pad, GstPadProbeCallback callback, gpointer data,
               GDestroyNotify destroy = nullptr)
{
    if (!element)
        return;
    GstPad *p = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, callback, data, destroy);
    gst_object_unref(p);
}

// webrtcbin's own types are used through GObject, by name: the element registers them when it
// loads, and their C headers come on Debian only with a development package that pulls in the whole
// of OpenCV. What the engine needs of them is small: the session description (a boxed type of two
// fields, webrtcbin's documented layout), enumerations read and set by their nicks (the types of
// webrtcbin's properties and statistics are registered by the time they are read).
struct SessionDescription
{
    int type; // GstWebRTCSDPType
    GstSDPMessage *sdp;
};

GType sessionDescriptionType()
{
    return g_type_from_name("GstWebRTCSessionDescription");
}

// The value of an enumeration's nick, or -1 if the type or the nick is unknown.
int enumValue(const char *typeName, const char *nick)
{
    const GType type = g_type_from_name(typeName);
    if (!type || !G_TYPE_IS_ENUM(type))
        return -1;
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
    const GEnumValue *value = g_enum_get_value_by_nick(klass, nick);
    const int result = value ? value->value : -1;
    g_type_class_unref(klass);
    return result;
}

// The nick of an enumeration property's current value ("" when it is none).
QString enumPropertyNick(GObject *object, const char *property)
{
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
    if (!spec || !G_IS_PARAM_SPEC_ENUM(spec))
        return QString();
    int value = 0;
    g_object_get(object, property, &value, nullptr);
    const GEnumValue *v = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    return v ? QString::fromLatin1(v->value_nick) : QString();
}

// GstWebRTCSDPType's documented values. Not looked up by nick: nothing registers that enumeration's
// type before someone asks for it by its C function, so early in a process it has no name yet.
constexpr int kSdpTypeOffer = 1;
constexpr int kSdpTypeAnswer = 3;

// A description webrtcbin owns a copy of (the boxed type's copy takes the message's copy too).
gpointer newSessionDescription(int sdpType, GstSDPMessage *message)
{
    SessionDescription model{sdpType, message};
    return g_boxed_copy(sessionDescriptionType(), &model);
}

const SessionDescription *replyDescription(const GstStructure *reply, const char *field)
{
    const GValue *value = reply ? gst_structure_get_value(reply, field) : nullptr;
    if (!value || !G_VALUE_HOLDS(value, sessionDescriptionType()))
        return nullptr;
    return static_cast<const SessionDescription *>(g_value_get_boxed(value));
}

// An answer takes the DTLS server's part (setup:passive), as the offerer's actpass allows, where
// webrtcbin would take the client's. The server (Janus) starts its DTLS once its own ICE has
// connected and until then drops what arrives: a client's hello sent as soon as this side had
// connected, a moment earlier, was lost now and then, and the connection waited for its
// retransmission a second later. As client it sends its hello when it is ready for the answer.
void takeDtlsServerRole(GstSDPMessage *sdp)
{
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(sdp, i));
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, a);
            if (qstrcmp(attribute->key, "setup") == 0 && qstrcmp(attribute->value, "active") == 0) {
                GstSDPAttribute passive;
                gst_sdp_attribute_set(&passive, "setup", "passive");
                gst_sdp_media_replace_attribute(media, a, &passive);
            }
        }
    }
}

// Loss of video is answered as WebRTC peers do: the receiver asks for what is missing (NACK) and
// the sender sends it again on its own payload type (RTX); webrtcbin puts both into the offer or
// answer and sets up its rtpbin's retransmission for a transceiver that has do-nack. Audio goes
// without: a retransmitted piece of speech arrives too late to be played.
void enableRetransmission(GObject *transceiver)
{
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

QString sdpText(const SessionDescription *desc)
{
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

} // namespace

// ---------------------------------------------------------------- support

QString mediaUnavailableReason()
{
    static std::once_flag once;
    static QString reason;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            reason = u"GStreamer cannot start: "_s + gstErrorText(error);
            return;
        }
        QStringList missing;
        for (const char *name : kRequiredElements) {
            GstElementFactory *f = gst_element_factory_find(name);
            if (!f)
                missing << QString::fromLatin1(name);
            else
                gst_object_unref(f);
        }
        if (!missing.isEmpty()) {
            reason = u"GStreamer elements missing: "_s + missing.join(u", "_s);
            return;
        }
        // The process's one generated DTLS certificate (kept by the DTLS plugin for the process):
        // made here, it costs nothing when the first connection is set up.
        if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
            gst_object_unref(dtls);
    });
    return reason;
}

void prepareInBackground()
{
    // Joined when the program ends (an exit before GStreamer is loaded waits for it).
    static OwnedThreads preparing;
    static std::once_flag once;
    std::call_once(once, [] { preparing.start([] { mediaUnavailableReason(); }); });
}

OwnedThreads::~OwnedThreads()
{
    for (Running &r : m_running)
        r.thread.join();
}

void OwnedThreads::start(std::function<void()> work)
{
    std::erase_if(m_running, [](Running &r) {
        if (!r.finished->load())
            return false;
        r.thread.join(); // its work is over: this returns at once
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    m_running.push_back({std::thread([work = std::move(work), finished] {
                             work();
                             finished->store(true);
                         }),
                         finished});
}

namespace {
GstDeviceMonitor *newDeviceMonitor()
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    return monitor;
}

QString deviceProperty(GstDevice *device, const char *name)
{
    GstStructure *properties = gst_device_get_properties(device);
    if (!properties)
        return {};
    const QString value = QString::fromUtf8(gst_structure_get_string(properties, name));
    gst_structure_free(properties);
    return value;
}

DeviceInventory inventoryOf(GstDeviceMonitor *monitor)
{
    DeviceInventory inventory;
    const bool v4l2 = [] {
        GstElementFactory *f = gst_element_factory_find("v4l2src");
        if (f)
            gst_object_unref(f);
        return f != nullptr;
    }();
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *l = devices; l; l = l->next) {
        auto *device = GST_DEVICE(l->data);
        if (gst_device_has_classes(device, "Video/Source")) {
            // What the capture can open: a V4L2 camera by its node.
            const QString path = deviceProperty(device, "device.path");
            if (v4l2 && deviceProperty(device, "device.api") == u"v4l2"_s && !path.isEmpty() && !inventory.camera) {
                inventory.camera = true;
                inventory.cameraPath = path;
            }
        } else if (gst_device_has_classes(device, "Audio/Source")) {
            // What a sound server offers to record from what it plays is no microphone.
            if (deviceProperty(device, "device.class") != u"monitor"_s)
                inventory.microphone = true;
        } else if (gst_device_has_classes(device, "Audio/Sink")) {
            inventory.speaker = true;
        }
    }
    g_list_free_full(devices, gst_object_unref);
    return inventory;
}
} // namespace

struct DeviceWatch::Listener
{
    std::shared_ptr<Relay> relay;
    std::function<void()> changed;
};

DeviceWatch &DeviceWatch::instance()
{
    // Kept for the process: the providers' threads end with it.
    static DeviceWatch *watch = new DeviceWatch;
    return *watch;
}

DeviceWatch::DeviceWatch()
{
    if (!mediaUnavailableReason().isEmpty())
        return;
    m_monitor = newDeviceMonitor();
    GstBus *bus = gst_device_monitor_get_bus(m_monitor);
    gst_bus_set_sync_handler(
        bus, [](GstBus *b, GstMessage *m, gpointer self) { return GstBusSyncReply(onMessage(b, m, self)); }, this,
        nullptr);
    gst_object_unref(bus);
    if (!gst_device_monitor_start(m_monitor))
        qInfo().noquote() << "rtc: the device monitor does not start: devices that come later go unseen";
}

int DeviceWatch::onMessage(void *, void *m, void *p)
{
    auto *message = static_cast<GstMessage *>(m);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED:
    case GST_MESSAGE_DEVICE_REMOVED:
    case GST_MESSAGE_DEVICE_CHANGED: {
        auto *self = static_cast<DeviceWatch *>(p);
        std::lock_guard lock(self->m_lock);
        std::erase_if(self->m_listeners, [](const std::weak_ptr<Listener> &l) { return l.expired(); });
        for (const std::weak_ptr<Listener> &weak : self->m_listeners) {
            if (const std::shared_ptr<Listener> l = weak.lock())
                l->relay->post(l->changed);
        }
        break;
    }
    default:
        break;
    }
    return GST_BUS_DROP;
}

DeviceInventory DeviceWatch::inventory() const
{
    return m_monitor ? inventoryOf(m_monitor) : DeviceInventory{};
}

DeviceWatch::Token DeviceWatch::listen(std::shared_ptr<Relay> relay, std::function<void()> changed)
{
    auto listener = std::make_shared<Listener>(Listener{std::move(relay), std::move(changed)});
    std::lock_guard lock(m_lock);
    m_listeners.push_back(listener);
    return listener;
}

// ---------------------------------------------------------------- hand-over

void Relay::post(std::function<void()> call)
{
    std::lock_guard lock(m_lock);
    if (m_target)
        QMetaObject::invokeMethod(m_target, std::move(call), Qt::QueuedConnection);
}

void Relay::clear()
{
    std::lock_guard lock(m_lock);
    m_target = nullptr;
}

bool FrameSlot::put(QImage picture)
{
    std::lock_guard lock(m_lock);
    m_picture = std::move(picture); // a picture still waiting is dropped
    if (m_posted)
        return false;
    m_posted = true;
    return true;
}

QImage FrameSlot::take()
{
    std::lock_guard lock(m_lock);
    m_posted = false;
    return std::exchange(m_picture, QImage());
}

namespace {
// A picture over a sample's mapped buffer, without a copy; the buffer goes with the last copy of
// the image (on whatever thread drops it).
struct MappedSample
{
    GstSample *sample;
    GstBuffer *buffer;
    GstMapInfo map;
};

QImage pictureOf(GstSample *sample, QSize *size)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) {
        gst_sample_unref(sample);
        return {};
    }
    auto *m = new MappedSample{sample, gst_sample_get_buffer(sample), {}};
    if (!gst_buffer_map(m->buffer, &m->map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete m;
        return {};
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (size)
        *size = QSize(width, height);
    if (m->map.size < gsize(stride) * gsize(height)) {
        gst_buffer_unmap(m->buffer, &m->map);
        gst_sample_unref(sample);
        delete m;
        return {};
    }
    return QImage(
        m->map.data, width, height, stride, QImage::Format_RGB32,
        [](void *p) {
            auto *m = static_cast<MappedSample *>(p);
            gst_buffer_unmap(m->buffer, &m->map);
            gst_sample_unref(m->sample);
            delete m;
        },
        m);
}
} // namespace

// ---------------------------------------------------------------- pipeline

Pipeline::Pipeline(std::shared_ptr<Relay> relay, PipelineObserver *observer)
    : m_relay(std::move(relay)), m_observer(observer)
{
}

Pipeline::~Pipeline() { stop(); }

bool Pipeline::build(const QString &description, QString *why)
{
    GError *error = nullptr;
    GstElement *parsed = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!parsed || error) {
        if (why)
            *why = u"pipeline: "_s + gstErrorText(error);
        if (parsed)
            gst_object_unref(parsed);
        return false;
    }
    if (!GST_IS_PIPELINE(parsed)) {
        // One element alone comes back bare.
        GstElement *pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(pipeline), parsed);
        parsed = pipeline;
    }
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(parsed));
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus, [](GstBus *b, GstMessage *m, gpointer self) { return GstBusSyncReply(onBusMessage(b, m, self)); }, this,
        nullptr);
    gst_object_unref(bus);
    return true;
}

int Pipeline::onBusMessage(GstBus *, GstMessage *message, void *p)
{
    auto *self = static_cast<Pipeline *>(p);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = u"%1: %2"_s.arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                            gstErrorText(error));
        g_free(debug);
        self->post([self, text] {
            if (self->m_observer)
                self->m_observer->pipelineFailed(self, text);
        });
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_warning(message, &error, &debug);
        qInfo().noquote() << u"rtc: warning from %1: %2"_s.arg(
            QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))), gstErrorText(error));
        g_free(debug);
        break;
    }
    case GST_MESSAGE_LATENCY:
        // Recalculated off the streaming thread, as GStreamer asks.
        self->post([self] {
            if (self->m_pipeline)
                gst_bin_recalculate_latency(GST_BIN(self->m_pipeline));
        });
        break;
    default:
        break;
    }
    return GST_BUS_DROP;
}

bool Pipeline::play(QString *why)
{
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (why)
            *why = u"the pipeline does not start"_s;
        return false;
    }
    return true;
}

void Pipeline::stop()
{
    *m_alive = false;
    if (!m_pipeline)
        return;
    // Joins every streaming thread of the pipeline: no callback runs after this.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}

GstElement *Pipeline::element(const char *name) const
{
    if (!m_pipeline)
        return nullptr;
    GstElement *e = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
    if (e)
        gst_object_unref(e); // the pipeline keeps it
    return e;
}

void Pipeline::post(std::function<void()> call)
{
    std::weak_ptr<std::atomic_bool> alive = m_alive;
    m_relay->post([alive, call = std::move(call)] {
        if (auto a = alive.lock(); a && *a)
            call();
    });
}

// ---------------------------------------------------------------- RTP target

RtpTarget::~RtpTarget() { set(nullptr, nullptr); }

void RtpTarget::set(GstElement *videoSource, GstElement *audioSource)
{
    std::lock_guard lock(m_lock);
    if (m_video)
        gst_object_unref(m_video);
    if (m_audio)
        gst_object_unref(m_audio);
    m_video = videoSource ? GST_ELEMENT(gst_object_ref(videoSource)) : nullptr;
    m_audio = audioSource ? GST_ELEMENT(gst_object_ref(audioSource)) : nullptr;
}

namespace {
// A packet of the capture, stamped anew by the publisher it goes to: the capture runs on while
// publishers come and go (the server gone and back), and its clock is not theirs. A packet
// stamped with the capture's time ran ahead of a new publisher's, by as long as the capture had
// run, and its receivers held the sound back that long to keep it with the picture.
void pushUnstamped(GstElement *source, GstBuffer *buffer)
{
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
}
} // namespace

void RtpTarget::pushVideo(void *buffer)
{
    std::lock_guard lock(m_lock);
    if (m_video)
        pushUnstamped(m_video, static_cast<GstBuffer *>(buffer));
    else
        gst_buffer_unref(static_cast<GstBuffer *>(buffer));
}

void RtpTarget::pushAudio(void *buffer)
{
    std::lock_guard lock(m_lock);
    if (m_audio)
        pushUnstamped(m_audio, static_cast<GstBuffer *>(buffer));
    else
        gst_buffer_unref(static_cast<GstBuffer *>(buffer));
}

// ---------------------------------------------------------------- capture

namespace {
using Codec = RtcMediaOptions::VideoCodec;

// The encoder and payloader of each codec, in the settings that stay cheap (more threads spin;
// look-ahead adds delay), and the RTP caps the publisher announces for them.
QString encoderChain(const CaptureConfig &c)
{
    const int bps = c.videoKbps * 1000;
    const int keyFrameDistance = c.fps * 3;
    switch (c.videoCodec) {
    case Codec::Vp9:
        return u"vp9enc name=venc threads=1 deadline=1 cpu-used=8 lag-in-frames=0 end-usage=cbr target-bitrate=%1"
               " keyframe-max-dist=%2 ! rtpvp9pay pt=98 ssrc=%3 picture-id-mode=15-bit mtu=1200"_s
            .arg(bps)
            .arg(keyFrameDistance)
            .arg(c.videoSsrc);
    case Codec::H264:
        return u"openh264enc name=venc complexity=low rate-control=bitrate bitrate=%1 gop-size=%2 usage-type=camera"
               " ! video/x-h264,profile=constrained-baseline ! rtph264pay pt=102 ssrc=%3 mtu=1200 config-interval=-1"
               " aggregate-mode=zero-latency"_s
            .arg(bps)
            .arg(keyFrameDistance)
            .arg(c.videoSsrc);
    case Codec::Vp8:
        break;
    }
    return u"vp8enc name=venc threads=1 deadline=1 cpu-used=8 lag-in-frames=0 end-usage=cbr target-bitrate=%1"
           " keyframe-max-dist=%2 ! rtpvp8pay pt=96 ssrc=%3 picture-id-mode=15-bit mtu=1200"_s
        .arg(bps)
        .arg(keyFrameDistance)
        .arg(c.videoSsrc);
}
} // namespace

CapturePipeline::CapturePipeline(const CaptureConfig &config, std::shared_ptr<Relay> relay,
                                 PipelineObserver *observer)
    : Pipeline(std::move(relay), observer), m_config(config)
{
    if (!m_config.videoSsrc)
        m_config.videoSsrc = g_random_int_range(1, G_MAXINT32);
    if (!m_config.audioSsrc)
        m_config.audioSsrc = g_random_int_range(1, G_MAXINT32);
}

CapturePipeline::~CapturePipeline()
{
    stop();
    m_target.set(nullptr, nullptr);
}

bool CapturePipeline::start(QString *why)
{
    using S = RtcMediaOptions::Sources;
    const bool test = m_config.sources != S::Devices;
    const int w = m_config.videoSize.width(), h = m_config.videoSize.height(), fps = m_config.fps;
    QStringList parts;
    if (m_config.video) {
        const QString raw = u"video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1"_s.arg(w).arg(h).arg(fps);
        if (test)
            parts << u"videotestsrc is-live=true pattern=smpte ! video/x-raw,format=BGRx,width=%1,height=%2,framerate=%3/1"
                     " ! identity name=stamp ! videoconvert ! %4 ! tee name=vt"_s.arg(w).arg(h).arg(fps).arg(raw);
        else
            parts << u"v4l2src%1 ! videoconvert ! videoscale ! videorate drop-only=true ! %2 ! tee name=vt"_s.arg(
                m_config.cameraPath.isEmpty() ? QString() : u" device=\"%1\""_s.arg(m_config.cameraPath), raw);
        parts << u"vt. ! queue max-size-buffers=2 leaky=downstream ! valve name=vvalve drop=true ! %1"
                 " ! appsink name=vrtp sync=false async=false"_s.arg(encoderChain(m_config));
        parts << u"vt. ! queue max-size-buffers=1 leaky=downstream ! valve name=pvalve drop=true ! videoscale"
                 " ! videoconvert ! video/x-raw,format=BGRx,width=%1,height=%2 ! appsink name=preview sync=false"
                 " async=false max-buffers=1 drop=true"_s.arg(kPreviewWidth)
                     .arg(kPreviewHeight);
    }
    if (m_config.audio) {
        const QString raw = u"audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"_s;
        QString source;
        if (test)
            source = u"audiotestsrc is-live=true wave=sine freq=%1 volume=0.3 samplesperbuffer=480 ! %2 ! identity name=tone"_s
                         .arg(m_config.sources == S::TestTeacher ? 440 : 660)
                         .arg(raw);
        else
            source = u"autoaudiosrc name=mic ! audioconvert ! audioresample ! capsfilter name=miccaps caps=%1%2"_s.arg(
                raw, m_config.echoProbeName.isEmpty() ? QString() : u" ! webrtcdsp probe=%1"_s.arg(m_config.echoProbeName));
        parts << source
                     + u" ! valve name=avalve drop=true ! audioconvert ! opusenc bitrate=32000 frame-size=20 audio-type=voice"
                       " ! rtpopuspay pt=111 ssrc=%1 ! appsink name=artp sync=false async=false"_s.arg(m_config.audioSsrc);
    }
    if (parts.isEmpty()) {
        if (why)
            *why = u"nothing to capture"_s;
        return false;
    }
    if (!build(parts.join(u"  "_s), why))
        return false;
    if (GstElement *stamp = element("stamp"))
        linkProbe(stamp, "sink", onStampProbeWithGeometry, new StampGeometry{w, h},
                  [](gpointer p) { delete static_cast<StampGeometry *>(p); });
    if (m_config.sources == S::TestTeacher)
        linkProbe(element("tone"), "sink", onToneProbe, nullptr);
    auto sinkCallbacks = [this](const char *name, GstFlowReturn (*sample)(GstAppSink *, gpointer)) {
        if (GstElement *sink = element(name)) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = sample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        }
    };
    sinkCallbacks("preview", [](GstAppSink *s, gpointer p) { return GstFlowReturn(onPreviewSample(GST_ELEMENT(s), p)); });
    sinkCallbacks("vrtp", [](GstAppSink *s, gpointer p) { return GstFlowReturn(onVideoRtp(GST_ELEMENT(s), p)); });
    sinkCallbacks("artp", [](GstAppSink *s, gpointer p) { return GstFlowReturn(onAudioRtp(GST_ELEMENT(s), p)); });
    // The camera's caps are fixed before the tee: a valve that opens behind it asks for a
    // renegotiation that could only restart the camera.
    if (GstElement *tee = element("vt"))
        dropReconfigure(tee, "sink");
    GstElement *micCaps = element("miccaps");
    if (!micCaps)
        return play(why);
    // A sound server's source (GstAudioSrc) starts its ring buffer when it goes to PLAYING, and
    // only if its format is settled by then. Its streaming thread settles the format on its own
    // time: set straight to PLAYING, a busy machine settles it later, and the ring buffer then
    // never starts (the sound server has the stream, nothing is read from it, not a sample is
    // sent). The capture waits in PAUSED until the microphone's format is through, then plays.
    // For the same reason no renegotiation may reach the source later: what asks for one (the
    // valve when it opens, an encoder) meets fixed caps here anyway.
    dropReconfigure(micCaps, "src");
    GstPad *pad = gst_element_get_static_pad(micCaps, "src");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer p) {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            auto *self = static_cast<CapturePipeline *>(p);
            self->post([self] { self->microphoneReady(); });
            return GST_PAD_PROBE_REMOVE;
        },
        this, nullptr);
    gst_object_unref(pad);
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        if (why)
            *why = u"the pipeline does not start"_s;
        return false;
    }
    return true;
}

void CapturePipeline::microphoneReady()
{
    QString why;
    if (m_pipeline && !play(&why) && m_observer)
        m_observer->pipelineFailed(this, why);
}

namespace {
void setValveOpen(GstElement *valve, bool open)
{
    gboolean drop = FALSE;
    g_object_get(valve, "drop", &drop, nullptr);
    if (bool(drop) != open)
        return;
    g_object_set(valve, "drop", gboolean(!open), nullptr);
}
} // namespace

int CapturePipeline::onPreviewSample(GstElement *sink, void *p)
{
    auto *self = static_cast<CapturePipeline *>(p);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    QImage picture = pictureOf(sample, nullptr);
    if (!picture.isNull() && self->m_preview.put(std::move(picture))) {
        self->post([self] {
            const QImage next = self->m_preview.take();
            if (!next.isNull() && self->onPreviewPicture)
                self->onPreviewPicture(next);
        });
    }
    return GST_FLOW_OK;
}

int CapturePipeline::onVideoRtp(GstElement *sink, void *p)
{
    auto *self = static_cast<CapturePipeline *>(p);
    if (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++self->m_videoPackets;
        self->m_target.pushVideo(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

int CapturePipeline::onAudioRtp(GstElement *sink, void *p)
{
    auto *self = static_cast<CapturePipeline *>(p);
    if (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        ++self->m_audioPackets;
        self->m_target.pushAudio(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

void CapturePipeline::setVideoSending(bool on)
{
    if (GstElement *v = element("vvalve"))
        setValveOpen(v, on);
    if (on)
        requestKeyFrame(); // the other side's decoder needs one to show anything again
}

void CapturePipeline::setAudioSending(bool on)
{
    if (GstElement *v = element("avalve"))
        setValveOpen(v, on);
}

void CapturePipeline::setPreviewing(bool on)
{
    if (GstElement *v = element("pvalve"))
        setValveOpen(v, on);
}

void CapturePipeline::setVideoBitrate(int kbps)
{
    GstElement *encoder = element("venc");
    if (!encoder || kbps <= 0)
        return;
    const char *property = m_config.videoCodec == Codec::H264 ? "bitrate" : "target-bitrate";
    if (m_config.videoCodec == Codec::H264)
        g_object_set(encoder, property, guint(kbps * 1000), nullptr);
    else
        g_object_set(encoder, property, gint(kbps * 1000), nullptr);
}

void CapturePipeline::requestKeyFrame()
{
    GstElement *encoder = element("venc");
    if (!encoder)
        return;
    const qint64 now = qint64(g_get_monotonic_time() / 1000);
    if (m_lastKeyFrameMs && now - m_lastKeyFrameMs < kMinKeyFrameIntervalMs)
        return;
    m_lastKeyFrameMs = now;
    GstPad *src = gst_element_get_static_pad(encoder, "src");
    gst_pad_send_event(src, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(src);
}

// ---------------------------------------------------------------- peers

struct PeerPipeline::StatsCounters
{
    std::mutex lock;
    QHash<QString, QPair<qint64, qint64>> inbound; // id -> (received, lost) at the last request
};

PeerPipeline::PeerPipeline(std::shared_ptr<Relay> relay, PipelineObserver *observer, const QString &iceAddress)
    : Pipeline(std::move(relay), observer), m_iceAddress(iceAddress), m_counters(std::make_shared<StatsCounters>())
{
}

bool PeerPipeline::setUpWebrtc(QString *why, int latencyMs)
{
    m_webrtc = element("webrtc");
    if (!m_webrtc) {
        if (why)
            *why = u"no webrtcbin"_s;
        return false;
    }
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    g_object_set(m_webrtc, "latency", guint(latencyMs), nullptr);
    GObject *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        if (!m_iceAddress.isEmpty()) {
            // Pinned: libnice gathers on this address only, over UDP and TCP (it skips loopback
            // interfaces otherwise), so that nothing leaves the address the server is reached from.
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", m_iceAddress.toUtf8().constData(), &added);
            if (!added) {
                gst_object_unref(ice);
                if (why)
                    *why = u"ICE cannot use %1"_s.arg(m_iceAddress);
                return false;
            }
            // libnice also looks for a UPnP router, with SSDP multicast to 239.255.255.250 from the
            // pinned address: a packet to somewhere other than the server, and no router to find.
            GObject *agent = nullptr;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
                g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                    g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }
        gst_object_unref(ice);
    }
    if (m_relayOnly)
        gst_util_set_object_arg(G_OBJECT(m_webrtc), "ice-transport-policy", "relay");
    bool stunSet = false;
    for (const RtcIceServer &server : std::as_const(m_iceServers)) {
        // webrtcbin takes its servers as URIs, the TURN credentials as their user information.
        const std::optional<RtcIceUrl> url = parseIceUrl(server.url);
        if (!url)
            continue;
        const QString hostPort = (url->host.contains(u':') ? u'[' + url->host + u']' : url->host) + u':'
                                 + QString::number(url->port);
        if (url->scheme == u"stun"_s) {
            if (!std::exchange(stunSet, true))
                g_object_set(m_webrtc, "stun-server", (u"stun://"_s + hostPort).toUtf8().constData(), nullptr);
            continue;
        }
        if (url->scheme != u"turn"_s && url->scheme != u"turns"_s)
            continue;
        const QByteArray user = QUrl::toPercentEncoding(server.username);
        const QByteArray credential = QUrl::toPercentEncoding(server.credential);
        QByteArray uri = url->scheme.toLatin1() + "://" + user + ':' + credential + '@' + hostPort.toUtf8();
        if (!url->transport.isEmpty())
            uri += "?transport=" + url->transport.toLatin1();
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.constData(), &added);
        if (!added)
            qInfo().noquote() << u"rtc: the TURN server %1 was not taken"_s.arg(server.url);
    }
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
    g_signal_connect(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionStateChanged), this);
    return true;
}

void PeerPipeline::onIceCandidate(GstElement *, unsigned mline, char *candidate, void *p)
{
    auto *self = static_cast<PeerPipeline *>(p);
    const QString text = QString::fromUtf8(candidate);
    self->post([self, mline, text] {
        if (self->onLocalCandidate)
            self->onLocalCandidate(int(mline), text);
    });
}

void PeerPipeline::onGatheringState(GstElement *webrtc, void *, void *p)
{
    auto *self = static_cast<PeerPipeline *>(p);
    if (enumPropertyNick(G_OBJECT(webrtc), "ice-gathering-state") == "complete"_L1)
        self->post([self] {
            if (self->onLocalCandidate)
                self->onLocalCandidate(0, QString());
        });
}

void PeerPipeline::onConnectionStateChanged(GstElement *webrtc, void *, void *p)
{
    auto *self = static_cast<PeerPipeline *>(p);
    // The nicks are the connection states' names: new, connecting, connected, disconnected, failed,
    // closed.
    QString text = enumPropertyNick(G_OBJECT(webrtc), "connection-state");
    if (text.isEmpty())
        text = u"unknown"_s;
    self->post([self, text] {
        self->m_connectionState = text;
        if (self->onConnectionState)
            self->onConnectionState(text);
    });
}

void PeerPipeline::setIceServers(const QList<RtcIceServer> &servers, bool relayOnly)
{
    m_iceServers = servers;
    m_relayOnly = relayOnly;
}

void PeerPipeline::addRemoteCandidate(int mline, const QString &candidate)
{
    if (m_webrtc && !candidate.isEmpty())
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mline), candidate.toUtf8().constData());
}

namespace {
struct PromiseCall
{
    std::function<void(GstPromise *)> call;
};

GstPromise *promiseFor(std::function<void(GstPromise *)> call)
{
    return gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer p) { static_cast<PromiseCall *>(p)->call(promise); },
        new PromiseCall{std::move(call)}, [](gpointer p) { delete static_cast<PromiseCall *>(p); });
}
} // namespace

void PeerPipeline::setRemoteDescription(const QString &sdp, bool isOffer, std::function<void()> then)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message) {
        if (m_observer)
            m_observer->pipelineFailed(this, u"the server's SDP does not parse"_s);
        return;
    }
    gpointer desc = newSessionDescription(isOffer ? kSdpTypeOffer : kSdpTypeAnswer, message);
    gst_sdp_message_free(message);
    GstPromise *promise = promiseFor([this, then](GstPromise *p) {
        const GstStructure *reply = gst_promise_get_reply(p);
        GError *error = nullptr;
        if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
            const QString why = u"webrtcbin took no remote SDP: "_s + QString::fromUtf8(error->message);
            g_error_free(error);
            post([this, why] {
                if (m_observer)
                    m_observer->pipelineFailed(this, why);
            });
            return;
        }
        if (then)
            post(then);
    });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", desc, promise);
    gst_promise_unref(promise);
    g_boxed_free(sessionDescriptionType(), desc);
}

void PeerPipeline::createAndSetLocal(bool offer)
{
    GstElement *webrtc = m_webrtc;
    GstPromise *promise = promiseFor([this, webrtc, offer](GstPromise *p) {
        // The reply owns the description; it lives as long as the promise.
        const GstStructure *reply = gst_promise_get_reply(p);
        const SessionDescription *desc = replyDescription(reply, offer ? "offer" : "answer");
        if (!desc) {
            // webrtcbin says why in the reply's "error" (a GError), when it says anything.
            QString why = u"webrtcbin made no SDP"_s;
            GError *error = nullptr;
            if (reply && gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
                why += u": "_s + QString::fromUtf8(error->message);
                g_error_free(error);
            }
            post([this, why] {
                if (m_observer)
                    m_observer->pipelineFailed(this, why);
            });
            return;
        }
        if (!offer)
            takeDtlsServerRole(desc->sdp);
        g_signal_emit_by_name(webrtc, "set-local-description", desc, nullptr);
        const QString sdp = sdpText(desc);
        post([this, sdp] { localDescriptionMade(sdp); });
    });
    g_signal_emit_by_name(m_webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerPipeline::requestSelectedPair(std::function<void(const QString &pair)> done)
{
    if (!m_webrtc)
        return;
    GstPromise *promise = promiseFor([this, done](GstPromise *p) {
        QString pair;
        if (const GstStructure *reply = gst_promise_get_reply(p)) {
            struct Walk
            {
                GType statsType;
                int pairType;
                QHash<QString, const GstStructure *> byId;
                QList<const GstStructure *> pairs;
            } walk{g_type_from_name("GstWebRTCStatsType"), enumValue("GstWebRTCStatsType", "candidate-pair"), {}, {}};
            gst_structure_foreach(
                reply,
                [](GQuark, const GValue *value, gpointer data) -> gboolean {
                    auto *w = static_cast<Walk *>(data);
                    if (!GST_VALUE_HOLDS_STRUCTURE(value))
                        return TRUE;
                    const GstStructure *s = gst_value_get_structure(value);
                    if (const char *id = gst_structure_get_string(s, "id"))
                        w->byId.insert(QString::fromUtf8(id), s);
                    int type = 0;
                    if (w->statsType && gst_structure_get_enum(s, "type", w->statsType, &type) && type == w->pairType)
                        w->pairs << s;
                    return TRUE;
                },
                &walk);
            // A candidate as "TYPE/PROTOCOL"; for a relayed one the protocol is the one the TURN
            // server is reached over, which is what tells a path through TCP.
            const auto describe = [&walk](const char *idText) -> QString {
                const GstStructure *c = walk.byId.value(QString::fromUtf8(idText ? idText : ""));
                if (!c)
                    return {};
                const QString type = QString::fromUtf8(gst_structure_get_string(c, "candidate-type"));
                QString protocol = QString::fromUtf8(gst_structure_get_string(c, "protocol"));
                if (type == u"relay"_s) {
                    // webrtcbin 1.22 leaves "relay-protocol" at "none"; libnice tells it in the
                    // candidate's type preference (the priority's top byte): 30 for a relay
                    // reached over UDP, 20 over TCP or TLS.
                    const QString relay = QString::fromUtf8(gst_structure_get_string(c, "relay-protocol"));
                    guint priority = 0;
                    if (!relay.isEmpty() && relay != u"none"_s)
                        protocol = relay;
                    else if (gst_structure_get_uint(c, "priority", &priority))
                        protocol = (priority >> 24) >= 30 ? u"udp"_s : u"tcp"_s;
                }
                return type + u'/' + protocol;
            };
            for (const GstStructure *s : std::as_const(walk.pairs)) {
                const QString local = describe(gst_structure_get_string(s, "local-candidate-id"));
                const QString remote = describe(gst_structure_get_string(s, "remote-candidate-id"));
                if (!local.isEmpty() && !remote.isEmpty()) {
                    pair = local + u' ' + remote;
                    break;
                }
            }
        }
        post([done, pair] { done(pair); });
    });
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerPipeline::requestQuality(std::function<void(const Quality &)> done)
{
    if (!m_webrtc)
        return;
    std::shared_ptr<StatsCounters> counters = m_counters;
    GstPromise *promise = promiseFor([this, done, counters](GstPromise *p) {
        Quality q;
        const GstStructure *reply = gst_promise_get_reply(p);
        if (reply) {
            // The statistics' kinds by their nicks (see the note on webrtcbin's types above).
            struct Walk
            {
                Quality *q;
                StatsCounters *counters;
                GType statsType;
                int remoteInbound;
                int inbound;
            } walk{&q, counters.get(), g_type_from_name("GstWebRTCStatsType"),
                   enumValue("GstWebRTCStatsType", "remote-inbound-rtp"), enumValue("GstWebRTCStatsType", "inbound-rtp")};
            std::lock_guard lock(counters->lock);
            gst_structure_foreach(
                reply,
                [](GQuark, const GValue *value, gpointer data) -> gboolean {
                    auto *w = static_cast<Walk *>(data);
                    if (!GST_VALUE_HOLDS_STRUCTURE(value))
                        return TRUE;
                    const GstStructure *s = gst_value_get_structure(value);
                    int type = 0;
                    if (!w->statsType || !gst_structure_get_enum(s, "type", w->statsType, &type))
                        return TRUE;
                    if (type == w->remoteInbound) {
                        // What the server says of what it got from us.
                        double lost = 0, rtt = 0;
                        if (gst_structure_get_double(s, "fraction-lost", &lost))
                            w->q->lossFraction = std::max(w->q->lossFraction, lost);
                        if (gst_structure_get_double(s, "round-trip-time", &rtt))
                            w->q->roundTripMs = std::max(w->q->roundTripMs, rtt * 1000.0);
                        w->q->valid = true;
                    } else if (type == w->inbound) {
                        guint64 received = 0;
                        gint64 lost = 0;
                        double jitter = 0;
                        gst_structure_get_uint64(s, "packets-received", &received);
                        gst_structure_get_int64(s, "packets-lost", &lost);
                        if (gst_structure_get_double(s, "jitter", &jitter))
                            w->q->jitterMs = std::max(w->q->jitterMs, jitter * 1000.0);
                        const QString id = QString::fromUtf8(gst_structure_get_string(s, "id"));
                        const auto before = w->counters->inbound.value(id, {0, 0});
                        const qint64 dr = qint64(received) - before.first;
                        const qint64 dl = qint64(lost) - before.second;
                        w->counters->inbound.insert(id, {qint64(received), qint64(lost)});
                        if (dr + dl > 0 && dl > 0)
                            w->q->lossFraction = std::max(w->q->lossFraction, double(dl) / double(dr + dl));
                        if (dr > 0)
                            w->q->valid = true;
                    }
                    return TRUE;
                },
                &walk);
        }
        post([done, q] { done(q); });
    });
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

// ---------------------------------------------------------------- publisher

namespace {
// The RTP the capture produces (and what the offer announces): loss is answered with NACK and
// retransmission, and with a key frame where that comes too late (PLI, FIR); the server's REMB
// caps the bit rate.
QString videoRtpCaps(RtcMediaOptions::VideoCodec codec)
{
    QString format;
    switch (codec) {
    case RtcMediaOptions::VideoCodec::Vp9:
        format = u"encoding-name=VP9,payload=98"_s;
        break;
    case RtcMediaOptions::VideoCodec::H264:
        format = u"encoding-name=H264,payload=102,packetization-mode=(string)1,profile-level-id=(string)42e01f,"
                 "level-asymmetry-allowed=(string)1"_s;
        break;
    case RtcMediaOptions::VideoCodec::Vp8:
        format = u"encoding-name=VP8,payload=96"_s;
        break;
    }
    return u"application/x-rtp,media=video,clock-rate=90000,%1,rtcp-fb-nack=(boolean)true,"
           "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true,rtcp-fb-goog-remb=(boolean)true"_s.arg(format);
}
constexpr char kAudioRtpCaps[] =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";

// The bit rate of a REMB (a payload-specific feedback of the application layer whose FCI starts
// with "REMB"): a 6-bit exponent and an 18-bit mantissa after the count of SSRCs. 0 when the
// feedback is no REMB or is short.
qint64 rembBitrate(GstBuffer *fci)
{
    qint64 bps = 0;
    GstMapInfo map;
    if (!fci || !gst_buffer_map(fci, &map, GST_MAP_READ))
        return 0;
    if (map.size >= 8 && std::memcmp(map.data, "REMB", 4) == 0) {
        const guint exponent = map.data[5] >> 2;
        const guint32 mantissa = (guint32(map.data[5] & 0x03) << 16) | (guint32(map.data[6]) << 8) | map.data[7];
        bps = exponent > 40 ? 0 : qint64(mantissa) << exponent;
    }
    gst_buffer_unmap(fci, &map);
    return bps;
}

// The rtpbin inside a webrtcbin (a ref), or null.
GstElement *innerRtpBin(GstElement *webrtc)
{
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *f = gst_element_get_factory(e);
        if (f && qstrcmp(GST_OBJECT_NAME(f), "rtpbin") == 0)
            found = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Feedback soon enough to be of use: the RTP session may send a report with a NACK or a PLI out
// of turn only once between two regular ones, and a session that only receives sized its reports'
// share of the bandwidth for a trickle of audio (one report a second): a second loss within that
// waited for the next report, long after the jitter buffer had given the packet up. A few reports
// a second cost a few kB/s.
constexpr guint64 kRtcpIntervalNs = 20'000'000;
constexpr gint kRtcpBytesPerSecond = 4000;

// What the server (Janus 1.1) needs of a receiver's feedback to act on it. It tells the streams of
// a report apart by the source of the report's first block (or, with none, of its feedback): with
// the audio's block first, as GStreamer writes it, a PLI for the video was taken for the audio's
// and dropped, so a report with feedback puts the block of the feedback's stream first. And a FIR
// names its stream in its FCI only, which the server does not read: it goes as the PLI every
// sender answers (a FIR is the report's last packet), or at least naming its stream where the
// server looks.
GstPadProbeReturn onOutgoingRtcp(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp))
        return GST_PAD_PROBE_OK;
    GstRTCPPacket packet;
    guint32 feedbackSsrc = 0;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type == GST_RTCP_TYPE_PSFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_FIR
            && gst_rtcp_packet_fb_get_fci_length(&packet) >= 2) {
            gst_rtcp_packet_fb_set_media_ssrc(&packet, GST_READ_UINT32_BE(gst_rtcp_packet_fb_get_fci(&packet)));
            GstRTCPPacket next = packet;
            if (!gst_rtcp_packet_move_to_next(&next)) {
                gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
                gst_rtcp_packet_fb_set_fci_length(&packet, 0);
            }
        }
        if ((type == GST_RTCP_TYPE_RTPFB || type == GST_RTCP_TYPE_PSFB) && !feedbackSsrc)
            feedbackSsrc = gst_rtcp_packet_fb_get_media_ssrc(&packet);
    }
    for (gboolean more = feedbackSsrc && gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR)
            continue;
        // The feedback's block and the first one change places.
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        if (count < 2)
            continue;
        struct Block
        {
            guint32 ssrc = 0;
            guint8 fractionLost = 0;
            gint32 packetsLost = 0;
            guint32 highestSeq = 0, jitter = 0, lsr = 0, dlsr = 0;
            void get(GstRTCPPacket *p, guint i)
            {
                gst_rtcp_packet_get_rb(p, i, &ssrc, &fractionLost, &packetsLost, &highestSeq, &jitter, &lsr, &dlsr);
            }
            void set(GstRTCPPacket *p, guint i) const
            {
                gst_rtcp_packet_set_rb(p, i, ssrc, fractionLost, packetsLost, highestSeq, jitter, lsr, dlsr);
            }
        };
        Block first;
        first.get(&packet, 0);
        for (guint i = 1; i < count && first.ssrc != feedbackSsrc; ++i) {
            Block b;
            b.get(&packet, i);
            if (b.ssrc == feedbackSsrc) {
                b.set(&packet, 0);
                first.set(&packet, i);
                break;
            }
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return GST_PAD_PROBE_OK;
}

// A receiver's reports: often enough, and in the form the server acts on.
void tuneRtcp(GstElement *webrtc)
{
    GstElement *rtpbin = innerRtpBin(webrtc);
    if (!rtpbin)
        return;
    g_signal_connect(rtpbin, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer) {
        if (g_str_has_prefix(GST_PAD_NAME(pad), "send_rtcp_src_"))
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onOutgoingRtcp, nullptr, nullptr);
    }), nullptr);
    g_signal_connect(rtpbin, "on-new-ssrc", G_CALLBACK(+[](GstElement *bin, guint sessionId, guint, gpointer) {
        GstElement *session = nullptr;
        g_signal_emit_by_name(bin, "get-session", sessionId, &session);
        if (!session)
            return;
        guint64 interval = 0;
        g_object_get(session, "rtcp-min-interval", &interval, nullptr);
        if (interval != kRtcpIntervalNs)
            g_object_set(session, "rtcp-min-interval", kRtcpIntervalNs, "rtcp-rr-bandwidth", kRtcpBytesPerSecond,
                         "rtcp-rs-bandwidth", kRtcpBytesPerSecond, nullptr);
        gst_object_unref(session);
    }), nullptr);
    gst_object_unref(rtpbin);
}

GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer p)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (gst_video_event_is_force_key_unit(event))
        static_cast<std::function<void()> *>(p)->operator()();
    return GST_PAD_PROBE_OK;
}
} // namespace

PublisherPipeline::PublisherPipeline(const CaptureConfig &capture, std::shared_ptr<Relay> relay,
                                     PipelineObserver *observer, const QString &iceAddress)
    : PeerPipeline(std::move(relay), observer, iceAddress), m_capture(capture)
{
}

PublisherPipeline::~PublisherPipeline() { stop(); }

GstElement *PublisherPipeline::videoSource() const { return element("vsrc"); }
GstElement *PublisherPipeline::audioSource() const { return element("asrc"); }

bool PublisherPipeline::start(QString *why)
{
    QString description = u"webrtcbin name=webrtc"_s;
    // Live sources stamped on arrival. The appsrc's own thread already decouples the capture's
    // threads from webrtcbin's: a queue behind it would only add a thread hop for every packet.
    if (m_capture.video)
        description += u"  appsrc name=vsrc is-live=true format=time do-timestamp=true ! webrtc."_s;
    if (m_capture.audio)
        description += u"  appsrc name=asrc is-live=true format=time do-timestamp=true ! webrtc."_s;
    if (!build(description, why) || !setUpWebrtc(why, 50))
        return false;
    const auto setCaps = [](GstElement *src, const char *caps, quint32 ssrc) {
        if (!src)
            return;
        GstCaps *c = gst_caps_from_string(caps);
        gst_caps_set_simple(c, "ssrc", G_TYPE_UINT, guint(ssrc), nullptr);
        g_object_set(src, "caps", c, nullptr);
        gst_caps_unref(c);
    };
    setCaps(element("vsrc"), videoRtpCaps(m_capture.videoCodec).toUtf8().constData(), m_capture.videoSsrc);
    setCaps(element("asrc"), kAudioRtpCaps, m_capture.audioSsrc);
    // Every transceiver sends only.
    GstIterator *it = gst_element_iterate_sink_pads(webrtc());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstPad *pad = GST_PAD(g_value_get_object(&item));
        GObject *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            gst_util_set_object_arg(transceiver, "direction", "sendonly");
            GstPad *peer = gst_pad_get_peer(pad);
            if (peer && GST_PAD_PARENT(peer) == element("vsrc"))
                enableRetransmission(transceiver);
            if (peer)
                gst_object_unref(peer);
            gst_object_unref(transceiver);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    // A key frame asked for by the server (a new subscriber, a loss) goes to the capture's encoder.
    if (GstElement *vsrc = element("vsrc")) {
        GstPad *pad = gst_element_get_static_pad(vsrc, "src");
        auto *relayCall = new std::function<void()>([this] {
            post([this] {
                if (onKeyFrameRequest)
                    onKeyFrameRequest();
            });
        });
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, relayCall,
                          [](gpointer p) { delete static_cast<std::function<void()> *>(p); });
        gst_object_unref(pad);
    }
    // The server's estimate of what it can take (REMB), heard in the RTP session's feedback once
    // the session exists (its first source).
    if (GstElement *rtpbin = innerRtpBin(webrtc())) {
        g_signal_connect_data(
            rtpbin, "on-new-ssrc", G_CALLBACK(+[](GstElement *bin, guint sessionId, guint, gpointer p) {
                auto *estimate = static_cast<std::shared_ptr<std::atomic<qint64>> *>(p);
                GObject *session = nullptr;
                g_signal_emit_by_name(bin, "get-internal-session", sessionId, &session);
                if (!session)
                    return;
                if (!g_object_get_data(session, "zdr-remb")) {
                    g_object_set_data(session, "zdr-remb", GINT_TO_POINTER(1));
                    g_signal_connect_data(
                        session, "on-feedback-rtcp",
                        G_CALLBACK(+[](GObject *, guint type, guint fbtype, guint, guint, GstBuffer *fci, gpointer p) {
                            // PSFB (206), application layer feedback (15).
                            if (type != 206 || fbtype != 15)
                                return;
                            if (const qint64 bps = rembBitrate(fci))
                                static_cast<std::shared_ptr<std::atomic<qint64>> *>(p)->get()->store(bps);
                        }),
                        new std::shared_ptr<std::atomic<qint64>>(*estimate),
                        [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(p); },
                        GConnectFlags(0));
                }
                g_object_unref(session);
            }),
            new std::shared_ptr<std::atomic<qint64>>(m_estimateBps),
            [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(p); }, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }
    // The offer is made once the pipeline plays (webrtcbin then knows its pads' caps).
    auto offered = std::make_shared<std::atomic_bool>(false);
    struct Negotiation
    {
        PublisherPipeline *self;
        std::shared_ptr<std::atomic_bool> offered;
    };
    g_signal_connect_data(
        webrtc(), "on-negotiation-needed",
        G_CALLBACK(+[](GstElement *, gpointer p) {
            auto *n = static_cast<Negotiation *>(p);
            if (!n->offered->exchange(true))
                n->self->createAndSetLocal(true);
        }),
        new Negotiation{this, offered}, [](gpointer p, GClosure *) { delete static_cast<Negotiation *>(p); },
        GConnectFlags(0));
    return play(why);
}

void PublisherPipeline::localDescriptionMade(const QString &sdp)
{
    // The mids, as the server will name the streams.
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (message) {
        for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
            const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
            const QString mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
            if (qstrcmp(gst_sdp_media_get_media(media), "video") == 0)
                m_videoMid = mid;
            else if (qstrcmp(gst_sdp_media_get_media(media), "audio") == 0)
                m_audioMid = mid;
        }
        gst_sdp_message_free(message);
    }
    PeerPipeline::localDescriptionMade(sdp);
}

void PublisherPipeline::setRemoteAnswer(const QString &sdp) { setRemoteDescription(sdp, false, {}); }

// ---------------------------------------------------------------- subscriber

SubscriberPipeline::SubscriberPipeline(quint64 uid, int latencyMs, std::shared_ptr<Relay> relay,
                                       PipelineObserver *observer, const QString &iceAddress,
                                       PlaybackPipeline *playback)
    : PeerPipeline(std::move(relay), observer, iceAddress), m_uid(uid), m_latencyMs(latencyMs), m_playback(playback)
{
}

SubscriberPipeline::~SubscriberPipeline()
{
    stop();
    if (m_playbackInput) {
        if (m_playback)
            m_playback->removeInput(m_playbackInput);
        gst_object_unref(m_playbackInput);
    }
}

bool SubscriberPipeline::start(QString *why)
{
    if (!build(u"webrtcbin name=webrtc"_s, why) || !setUpWebrtc(why, m_latencyMs))
        return false;
    if (m_playback)
        m_playbackInput = m_playback->addInput(m_uid);
    g_signal_connect(webrtc(), "pad-added", G_CALLBACK(onPadAdded), this);
    tuneRtcp(webrtc());
    // The transceivers come with the answer to the server's offer, each with its stream's kind;
    // the answer made then says what each of them does.
    g_signal_connect(webrtc(), "on-new-transceiver", G_CALLBACK(+[](GstElement *, GObject *transceiver, gpointer) {
        if (enumPropertyNick(transceiver, "kind") == "video"_L1)
            enableRetransmission(transceiver);
    }), nullptr);
    // webrtcbin 1.22 sets each new jitter buffer's retransmission from every transceiver on the
    // bundled session in turn, so the audio's (none) is the one that stays: the video's buffers
    // are set again here, after it.
    if (GstElement *rtpbin = innerRtpBin(webrtc())) {
        g_signal_connect_data(
            rtpbin, "new-jitterbuffer", G_CALLBACK(+[](GstElement *, GstElement *buffer, guint, guint ssrc, gpointer p) {
                auto *video = static_cast<std::shared_ptr<VideoSsrcs> *>(p)->get();
                std::lock_guard lock(video->lock);
                if (video->ssrcs.contains(ssrc))
                    g_object_set(buffer, "do-retransmission", TRUE, nullptr);
            }),
            new std::shared_ptr<VideoSsrcs>(m_videoSsrcs),
            [](gpointer p, GClosure *) { delete static_cast<std::shared_ptr<VideoSsrcs> *>(p); }, GConnectFlags(0));
        gst_object_unref(rtpbin);
    }
    return play(why);
}

void SubscriberPipeline::setRemoteOffer(const QString &sdp)
{
    // The video's sources, whose jitter buffers ask for what is missing (see start()).
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (message) {
        std::lock_guard lock(m_videoSsrcs->lock);
        for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
            const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
            if (qstrcmp(gst_sdp_media_get_media(media), "video") != 0)
                continue;
            for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
                const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, a);
                if (qstrcmp(attribute->key, "ssrc") == 0 && attribute->value)
                    m_videoSsrcs->ssrcs.insert(guint(g_ascii_strtoull(attribute->value, nullptr, 10)));
            }
        }
        gst_sdp_message_free(message);
    }
    setRemoteDescription(sdp, true, [this] { createAndSetLocal(false); });
}

namespace {
// The decoding chain of each video codec the engine receives, from depayloader to decoder. On a
// gap the depayloader asks for a key frame (the request goes upstream and out as a PLI) and drops
// what follows until one comes, and the decoder drops what it could not decode whole and asks
// again: the tile keeps its last whole picture meanwhile instead of showing a broken one. A
// decoder's errors are never fatal; the next key frame mends them.
struct VideoDecoding
{
    const char *encoding;
    const char *depayloader;
    const char *decoder;
    const char *chain;
};
constexpr VideoDecoding kVideoDecodings[] = {
    {"VP8", "rtpvp8depay", "vp8dec",
     "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec max-errors=-1"},
    {"VP9", "rtpvp9depay", "vp9dec",
     "rtpvp9depay request-keyframe=true wait-for-keyframe=true ! vp9dec max-errors=-1"},
    {"H264", "rtph264depay", "avdec_h264",
     "rtph264depay request-keyframe=true wait-for-keyframe=true ! video/x-h264,alignment=au"
     " ! avdec_h264 max-threads=1 output-corrupt=false max-errors=-1"},
};
constexpr char kDecoderCommon[] = " discard-corrupted-frames=true automatic-request-sync-points=true"
                                  " min-force-key-unit-interval=200000000";

bool hasElement(const char *name)
{
    GstElementFactory *f = gst_element_factory_find(name);
    if (f)
        gst_object_unref(f);
    return f != nullptr;
}

// The chain for a video stream, or empty (with the reason) when this machine cannot decode it.
QString videoChain(const QString &encoding, QString *why)
{
    for (const VideoDecoding &d : kVideoDecodings) {
        if (encoding != QLatin1String(d.encoding))
            continue;
        for (const char *name : {d.depayloader, d.decoder}) {
            if (!hasElement(name)) {
                *why = u"%1 is missing (no %2 here)"_s.arg(QLatin1String(name), encoding);
                return {};
            }
        }
        return QLatin1String(d.chain) + QLatin1String(kDecoderCommon);
    }
    *why = u"the engine decodes no %1"_s.arg(encoding.isEmpty() ? u"video of unknown kind"_s : encoding);
    return {};
}
} // namespace

void SubscriberPipeline::onPadAdded(GstElement *, GstPad *pad, void *p)
{
    auto *self = static_cast<SubscriberPipeline *>(p);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QString media = QString::fromUtf8(gst_structure_get_string(s, "media"));
    const QString encoding = QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper();
    gst_caps_unref(caps);
    QString chain;
    const char *sinkName = nullptr;
    QString undecodable;
    if (media == u"video"_s) {
        std::lock_guard lock(self->m_statsLock);
        self->m_stats.videoEncoding = encoding;
    }
    if (media == u"video"_s) {
        chain = videoChain(encoding, &undecodable);
        if (!chain.isEmpty()) {
            chain += u" ! videoconvert ! video/x-raw,format=BGRx ! appsink name=vsink sync=false async=false max-buffers=1 drop=true"_s;
            sinkName = "vsink";
        }
    } else if (media == u"audio"_s && encoding == u"OPUS"_s) {
        chain = u"rtpopusdepay ! opusdec ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! appsink name=asink sync=false async=false"_s;
        sinkName = "asink";
    } else {
        undecodable = u"the engine plays no %1 %2"_s.arg(media, encoding);
    }
    if (chain.isEmpty()) {
        // Taken and dropped, so that the connection goes on; the engine shows the stream as off.
        chain = u"fakesink sync=false async=false"_s;
        const bool isVideo = media == u"video"_s;
        self->post([self, undecodable, isVideo] {
            if (self->onUndecodable)
                self->onUndecodable(isVideo, undecodable);
        });
    }
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, &error);
    if (!bin) {
        const QString text = gstErrorText(error);
        self->post([self, text] {
            if (self->m_observer)
                self->m_observer->pipelineFailed(self, text);
        });
        return;
    }
    if (sinkName) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), sinkName);
        GstAppSinkCallbacks callbacks{};
        if (qstrcmp(sinkName, "vsink") == 0)
            callbacks.new_sample = [](GstAppSink *s, gpointer d) { return GstFlowReturn(onVideoSample(GST_ELEMENT(s), d)); };
        else
            callbacks.new_sample = [](GstAppSink *s, gpointer d) { return GstFlowReturn(onAudioSample(GST_ELEMENT(s), d)); };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
        gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(self->m_pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad *sinkPad = gst_element_get_static_pad(bin, "sink");
    if (sinkName && qstrcmp(sinkName, "vsink") == 0)
        gst_pad_add_probe(
            sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *pad, GstPadProbeInfo *info, gpointer p) {
                onVideoRtp(pad, GST_PAD_PROBE_INFO_BUFFER(info), p);
                return GST_PAD_PROBE_OK;
            },
            self, nullptr);
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

// The video's RTP on its way to the depayloader. Video that keeps arriving while no picture comes
// out means the decoding waits for a key frame that is not coming: the depayloader asks for one
// when it sees a packet go missing, but not when the first packets of a key frame were lost (as
// after the sender's camera comes back) or the key frame never came; then the next one would be
// seconds away. Asked again here every kKeyFrameRetryMs until a picture comes.
void SubscriberPipeline::onVideoRtp(GstPad *, GstBuffer *rtp, void *p)
{
    auto *self = static_cast<SubscriberPipeline *>(p);
    const qint64 now = qint64(g_get_monotonic_time()) / 1000;
    qint64 lastPicture = self->m_lastPictureMs.load();
    if (lastPicture == 0) {
        // The first packet: the wait starts now.
        self->m_lastPictureMs.compare_exchange_strong(lastPicture, now);
        return;
    }
    if (now - lastPicture < kKeyFrameRetryMs || now - self->m_lastKeyFrameRequestMs.load() < kKeyFrameRetryMs)
        return;
    self->m_lastKeyFrameRequestMs = now;
    guint8 header[12];
    if (gst_buffer_extract(rtp, 0, header, sizeof header) == sizeof header)
        self->requestKeyFrame(GST_READ_UINT32_BE(header + 8), header[1] & 0x7f);
}

void SubscriberPipeline::requestKeyFrame(quint32 ssrc, int payloadType)
{
    // Straight to the RTP session, which sends the PLI: a request sent up the decoding chain stops
    // in webrtcbin 1.22 before it gets there (as the depayloader's own do).
    GstElement *rtpbin = innerRtpBin(webrtc());
    if (!rtpbin)
        return;
    GstElement *session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
    gst_object_unref(rtpbin);
    if (!session)
        return;
    if (GstPad *pad = gst_element_get_static_pad(session, "recv_rtp_src")) {
        // A PLI: what every sender answers (a FIR asks for more than a picture).
        GstEvent *event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0);
        gst_structure_set(gst_event_writable_structure(event), "ssrc", G_TYPE_UINT, guint(ssrc), "payload", G_TYPE_UINT,
                          guint(payloadType), nullptr);
        gst_pad_send_event(pad, event);
        gst_object_unref(pad);
    }
    gst_object_unref(session);
}

int SubscriberPipeline::onVideoSample(GstElement *sink, void *p)
{
    auto *self = static_cast<SubscriberPipeline *>(p);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    self->m_lastPictureMs = qint64(g_get_monotonic_time()) / 1000;
    QSize size;
    QImage picture = pictureOf(sample, &size);
    {
        std::lock_guard lock(self->m_statsLock);
        ++self->m_stats.videoFrames;
        self->m_stats.videoSize = size;
    }
    if (!picture.isNull() && self->m_slot.put(std::move(picture))) {
        self->post([self] {
            const QImage next = self->m_slot.take();
            if (!next.isNull() && self->onPicture)
                self->onPicture(next);
        });
    }
    return GST_FLOW_OK;
}

int SubscriberPipeline::onAudioSample(GstElement *sink, void *p)
{
    auto *self = static_cast<SubscriberPipeline *>(p);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto *samples = reinterpret_cast<const gint16 *>(map.data);
        const gsize n = map.size / 2;
        int peak = 0;
        for (gsize i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        gst_buffer_unmap(buffer, &map);
        const qint64 now = qint64(g_get_monotonic_time()) * 1000;
        std::lock_guard lock(self->m_statsLock);
        self->m_stats.audioSamples += n;
        if (now - self->m_levelWindowStartNs > 100'000'000) {
            self->m_stats.audioLevel = self->m_levelPeak;
            self->m_levelPeak = 0;
            self->m_levelWindowStartNs = now;
        }
        self->m_levelPeak = std::max(self->m_levelPeak, peak / 32768.0);
    }
    if (self->m_playbackInput) {
        // The samples carry this subscription's times, which mean nothing on the playback's
        // clock: unstamped, the playback's input stamps them as they come. Kept, every
        // subscription made after the playback started (the teacher back after leaving) was
        // behind the mix by as long as the playback had run, and went unheard.
        GstBuffer *unstamped = gst_buffer_copy(buffer); // shares the samples
        GST_BUFFER_PTS(unstamped) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(unstamped) = GST_CLOCK_TIME_NONE;
        gst_app_src_push_buffer(GST_APP_SRC(self->m_playbackInput), unstamped);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

RtcRemoteStats SubscriberPipeline::stats() const
{
    std::lock_guard lock(m_statsLock);
    RtcRemoteStats s = m_stats;
    // A level nobody has refreshed for a while is silence.
    const qint64 now = qint64(g_get_monotonic_time()) * 1000;
    if (now - m_levelWindowStartNs > 300'000'000)
        s.audioLevel = 0;
    return s;
}

// ---------------------------------------------------------------- playback

PlaybackPipeline::PlaybackPipeline(bool speaker, bool echoProbe, std::shared_ptr<Relay> relay,
                                   PipelineObserver *observer)
    : Pipeline(std::move(relay), observer), m_speaker(speaker), m_echoProbe(echoProbe && speaker)
{
    static std::atomic_int counter = 0;
    m_probeName = u"zdr-echo-probe-%1"_s.arg(++counter);
}

PlaybackPipeline::~PlaybackPipeline() { stop(); }

bool PlaybackPipeline::start(QString *why)
{
    // The mixer keeps one input of its own, silence from a live source, so that it runs on the
    // pipeline's clock and has a latency to tell the speaker's sink even while no one else is
    // heard (before the first subscription, after the teacher left). Without any input it has
    // none, and the sink warned "Pipeline construction is invalid, please add queues".
    QString description = u"audiotestsrc is-live=true wave=silence samplesperbuffer=480"
                          " ! audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"
                          " ! queue max-size-time=200000000 max-size-bytes=0 max-size-buffers=0"
                          " ! audiomixer name=mix ! audioconvert ! audioresample"_s;
    if (m_echoProbe)
        description += u" ! webrtcechoprobe name=%1"_s.arg(m_probeName);
    description += u" ! volume name=vol"_s;
    // A short device buffer: the sound server's default of 200 ms would be heard as delay.
    description += m_speaker ? u" ! audioconvert ! autoaudiosink name=speaker"_s : u" ! fakesink sync=false async=false"_s;
    if (!build(description, why))
        return false;
    if (GstElement *speaker = element("speaker")) {
        g_signal_connect(speaker, "element-added", G_CALLBACK(+[](GstBin *, GstElement *child, gpointer) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(child), "buffer-time"))
                g_object_set(child, "buffer-time", gint64(60000), "latency-time", gint64(10000), nullptr);
        }),
                         nullptr);
    }
    return play(why);
}

void PlaybackPipeline::setMuted(bool muted)
{
    if (GstElement *v = element("vol"))
        g_object_set(v, "mute", gboolean(muted), nullptr);
}

GstElement *PlaybackPipeline::addInput(quint64 uid)
{
    std::lock_guard lock(m_lock);
    GstElement *mix = element("mix");
    if (!mix)
        return nullptr;
    GstElement *src = gst_element_factory_make("appsrc", u"user-%1"_s.arg(uid).toUtf8().constData());
    if (!src)
        return nullptr;
    GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    // It holds up to 200 ms, and says so: a live input that claims it can hold nothing leaves
    // the mixer no room for a latency of its own (GStreamer: "Impossible to configure latency").
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps,
                 "max-bytes", guint64(48000 * 2 / 5), "block", FALSE, "min-latency", gint64(0),
                 "max-latency", gint64(200 * GST_MSECOND), nullptr);
    gst_caps_unref(caps);
    gst_object_ref(src);
    gst_bin_add(GST_BIN(m_pipeline), src);
    gst_element_link(src, mix);
    gst_element_sync_state_with_parent(src);
    return src;
}

void PlaybackPipeline::removeInput(GstElement *input)
{
    std::lock_guard lock(m_lock);
    if (!m_pipeline || !input || GST_ELEMENT_PARENT(input) != m_pipeline)
        return;
    GstElement *mix = element("mix");
    GstPad *src = gst_element_get_static_pad(input, "src");
    GstPad *peer = gst_pad_get_peer(src);
    gst_element_set_state(input, GST_STATE_NULL);
    if (peer) {
        gst_pad_unlink(src, peer);
        if (mix)
            gst_element_release_request_pad(mix, peer);
        gst_object_unref(peer);
    }
    gst_object_unref(src);
    gst_bin_remove(GST_BIN(m_pipeline), input);
}

} // namespace platform::media
