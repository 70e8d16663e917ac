// Pictures from outside are decoded only as raster formats named by their own signature, and only
// when the size their header states is one the client takes.

#include "base/util/ZDRImageDecoder.h"
#include "base/util/ZDRWorkerPool.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QThread>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {
// Encodes a 12 × 8 solid RGB32 picture through Qt's writer for the given format. It returns an
// empty array when no writer for that format exists, which is how webpOnlyWhereItsPluginIs decides
// to skip.
QByteArray encoded(const char *format, QSize size = {12, 8})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x80, 0xC0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        return {};
    return bytes;
}

// A BMP whose header states another size than its pixels have.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bmp = encoded("bmp");
    // In a BMP the info header's width sits at byte 18 and its height at byte 22, both
    // little-endian. Only the stated size changes; the pixel data stays 12 × 8.
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    qToLittleEndian<qint32>(height, bmp.data() + 22);
    return bmp;
}

// A 1 × 1 GIF (Qt reads GIF but does not write it).
const QByteArray kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 43);

// A valid vector picture, used to show that a well-formed text format is still refused.
const QByteArray kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
} // namespace

class TestImageDecoder : public QObject
{
    Q_OBJECT
private slots:
    void decodesRasterFormatsOnly_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png") << encoded("png") << true << QSize(12, 8);
        QTest::newRow("jpeg") << encoded("jpeg") << true << QSize(12, 8);
        QTest::newRow("gif") << kGif << true << QSize(1, 1);
        QTest::newRow("bmp") << encoded("bmp") << true << QSize(12, 8);
        QTest::newRow("svg") << kSvg << false << QSize();
        // Only the first four bytes of the eight-byte PNG signature come before the SVG text, so a
        // partial signature must not let the data pass as PNG.
        QTest::newRow("svg behind a png name's bytes") << ("\x89PNG"_ba + kSvg) << false << QSize();
        // ICO is expected to be refused like any format outside the accepted set. Without an ICO
        // writer this row falls to the empty case and still expects refusal.
        QTest::newRow("ico") << encoded("ico") << false << QSize();
        QTest::newRow("empty") << QByteArray() << false << QSize();
        QTest::newRow("png signature, then nothing") << "\x89PNG\r\n\x1a\n"_ba << false << QSize();
        QTest::newRow("truncated png") << encoded("png").left(40) << false << QSize();
        // One pixel over the side limit is enough for refusal, even though the pixels actually
        // present number only 12 × 8.
        QTest::newRow("side above the limit") << bmpClaiming(ZDRImageDecoder::kMaxSidePixels + 1, 8) << false << QSize();
        // 8000 × 8000 is 64,000,000 pixels, and the row names the area, not a side, as the reason
        // for refusal.
        QTest::newRow("area above the limit") << bmpClaiming(8000, 8000) << false << QSize();
        QTest::newRow("negative width") << bmpClaiming(-12, 8) << false << QSize();
    }
    void decodesRasterFormatsOnly()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, decoded);
        QFETCH(QSize, size);
        QString error;
        // The 1 MiB byte limit lies far above every row's size, so only the format and the stated
        // size decide the result.
        const QImage image = ZDRImageDecoder::decode(data, 1024 * 1024, &error);
        QCOMPARE(!image.isNull(), decoded);
        // Together with the previous check, this requires the error text to be set exactly when
        // decoding fails, never alongside an image.
        QCOMPARE(error.isEmpty(), decoded);
        if (decoded)
            QCOMPARE(image.size(), size);
    }

    void dataAboveTheByteLimitIsNotDecoded()
    {
        const QByteArray png = encoded("png");
        // The byte limit is inclusive: a limit equal to the data's length decodes, one byte less
        // refuses.
        QVERIFY(!ZDRImageDecoder::decode(png, png.size()).isNull());
        QVERIFY(ZDRImageDecoder::decode(png, png.size() - 1).isNull());
    }

    // Decoded on a worker and handed back on the main thread, ready to become a pixmap, or with
    // the reason it is not a picture; a receiver that has gone is not called.
    void decodesInTheBackground()
    {
        QObject receiver;
        int calls = 0;
        QImage image;
        QString error;
        QThread *thread = nullptr;
        const auto done = [&](const QImage &i, const QString &e) {
            ++calls;
            image = i;
            error = e;
            thread = QThread::currentThread();
        };
        ZDRImageDecoder::decodeInBackground(&receiver, encoded("png"), 1024 * 1024, done);
        // QTRY_COMPARE spins the event loop, which is what lets the result queued from the worker
        // reach the callback.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(thread, QThread::currentThread());
        QCOMPARE(image.size(), QSize(12, 8));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QVERIFY(error.isEmpty());

        ZDRImageDecoder::decodeInBackground(&receiver, kSvg, 1024 * 1024, done);
        QTRY_COMPARE(calls, 2);
        QVERIFY(image.isNull());
        QVERIFY(!error.isEmpty());

        auto *gone = new QObject;
        ZDRImageDecoder::decodeInBackground(gone, encoded("png"), 1024 * 1024, done);
        // The receiver is deleted while the decode may still be running, so the result has no live
        // receiver.
        delete gone;
        ZDRWorkerPool::pool().waitForDone();
        // Waiting for the pool and then spinning the loop briefly gives any queued delivery a
        // chance to run, so an unchanged count shows the call was dropped rather than late.
        QTest::qWait(20);
        QCOMPARE(calls, 2);
    }

    void webpOnlyWhereItsPluginIs()
    {
        const QByteArray webp = encoded("webp");
        if (webp.isEmpty())
            QSKIP("no WebP plugin on this machine");
        // rasterFormat names the format found from the data's own signature; with the plugin
        // present, that is webp.
        QCOMPARE(ZDRImageDecoder::rasterFormat(webp), std::optional<QByteArray>("webp"));
        QVERIFY(!ZDRImageDecoder::decode(webp, 1024 * 1024).isNull());
    }
};

QTEST_MAIN(TestImageDecoder)
#include "tst_imagedecoder.moc"
