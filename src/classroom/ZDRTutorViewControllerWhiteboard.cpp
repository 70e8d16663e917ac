// The lesson controller's whiteboard: records in board coordinates, the per-canvas cache, drawing,
// the history replay, the pupil's strokes, the tool palette and the image upload.

#include "classroom/ZDRTutorViewController.h"

#include "classroom/ZDRImageChooser.h"
#include "classroom/ZDRWBConnectionInfoModel.h"
#include "classroom/whiteboard/ZDRLeftButton.h"
#include "classroom/whiteboard/ZDRLeftView.h"
#include "classroom/whiteboard/ZDRWBImageLoader.h"
#include "classroom/whiteboard/ZDRWBSocketManager.h"
#include "classroom/whiteboard/ZDRWBSocketSendImageData.h"
#include "classroom/whiteboard/ZDRWBSocketSendLineData.h"
#include "classroom/whiteboard/ZDRWBSocketSendOperationData.h"
#include "classroom/whiteboard/ZDRWBSocketSendTextData.h"
#include "base/ZDRImages.h"
#include "base/net/ZDRNetworkingManager.h"
#include "base/net/ZDRServiceConfig.h"
#include "base/util/ZDRAppUtils.h"
#include "base/util/ZDRColorHelper.h"
#include "base/util/ZDRJson.h"
#include "base/util/ZDRLogManager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QVarLengthArray>

#include <cmath>
#include <typeinfo>

using namespace Qt::StringLiterals;
namespace zj = zdr::json;

namespace {
// Shortcut to the board socket manager's single instance.
ZDRWBSocketManager *socketManager() { return ZDRWBSocketManager::ZDRWBSocketManagerInstance(); }

// Texts are drawn a little taller than their rectangle so that descenders are not cut.
constexpr double kTextHeightFactor = 1.3;
// Eraser strokes go out ten times the pen width: with a pen of 8, the eraser sends 80.
constexpr double kEraserWidthFactor = 10;

// Formats a board rectangle as {{x, y}, {w, h}} for the log lines.
QString rectText(const ZDRWBRect &r)
{
    return u"{{%1, %2}, {%3, %4}}"_s.arg(r.x).arg(r.y).arg(r.width).arg(r.height);
}
} // namespace

// ---------------------------------------------------------------- scale and history

void ZDRTutorViewController::parseReadyPackage(const QJsonObject &body)
{
    // The board document reads the scale from the package and returns the view scale; the stroke
    // view takes it so that local drawing uses the same scale.
    const double viewScale = m_board->parseReadyPackage(body);
    if (m_wbView)
        m_wbView->setScaleValue(viewScale);
}

void ZDRTutorViewController::applyHistory(const std::optional<ZDRError> &failure)
{
    // A failed history only shows a notice; whatever was cached is still drawn.
    if (failure)
        notice(u"课堂数据同步失败~"_s, u"网络连接错误"_s, 1);
    drawCanvas(m_board->canvasId());
    // From here on, drawByMessage draws records as they arrive instead of only holding them.
    m_session->setCacheCompleted(true);
}

// ---------------------------------------------------------------- live elements and the cache

void ZDRTutorViewController::drawByMessageText(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that is not valid JSON is dropped without a notice.
    if (error.error != QJsonParseError::NoError)
        return;
    // Arrays are passed on, but drawByMessage drops anything that is not an object.
    drawByMessage(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
}

void ZDRTutorViewController::drawByMessage(const QJsonValue &value)
{
    if (!value.isObject())
        return;
    // Before the history has completed, records are kept but not drawn; the replay in applyHistory
    // draws them.
    const bool replayed = m_session->isCacheCompleted();
    const ZDRWBBoardDocument::Live live = m_board->readLive(value.toObject(), replayed);
    // A canvas switch redraws the new canvas before this message's own record is kept.
    if (live.canvasChanged)
        drawCanvas(m_board->canvasId());
    if (live.record) {
        m_board->keep(live, replayed);
        if (replayed)
            drawWithData(live.record);
    }
    // Redisplay between bursts of messages comes from the event loop itself: each message arrives
    // in its own queued call, so no extra pass of the loop is run here.
}

void ZDRTutorViewController::drawCanvas(qint64 canvasId)
{
    // The board is cleared first; for an unknown canvas it stays empty.
    cleanScreen();
    const RecordList *found = m_board->canvasRecords(canvasId);
    if (!found)
        return;
    // A canvas holds thousands of records, nearly all lines: they are read through their
    // addresses (drawing adds nothing to the cache, which keeps them), and each run of lines goes
    // to the stroke view at once, as drawWithData would hand them one by one. Anything else is
    // drawn by drawWithData, in its place.
    const RecordList &list = *found;
    // The list keeps ownership; these are plain addresses in the list's order.
    const QList<ZDRWBSocketSendBaseData *> records = list.objectAddresses();
    const qsizetype n = records.size();
    // Lines go to the view in runs of at most 256, and each record is prefetched 12 places ahead
    // of its read.
    constexpr qsizetype kRun = 256, kAhead = 12;
    QVarLengthArray<const ZDRWBSocketSendLineData *, kRun> run;
    // Index of the last line with points, handed to the view at the end.
    qsizetype lastLine = -1;
    for (qsizetype i = 0; i < n;) {
        run.clear();
        // The inner loop ends when the run is full or at the first record that is not a line.
        for (; i < n && run.size() < kRun; ++i) {
            if (i + kAhead < n)
                __builtin_prefetch(records.at(i + kAhead));
            const ZDRWBSocketSendBaseData &base = *records.at(i);
            if (typeid(base) != typeid(ZDRWBSocketSendLineData))
                break;
            const auto *line = static_cast<const ZDRWBSocketSendLineData *>(&base);
            run.append(line);
            if (!line->pointsArray.isEmpty())
                lastLine = i;
        }
        if (m_wbView && !run.isEmpty())
            m_wbView->addReceivedLines(run.constData(), run.size());
        // The record that ended a run is drawn after the lines before it, so order is kept.
        // Example: 300 lines and then an image. The first pass sends 256 lines and, being full,
        // draws nothing. The second pass sends 44, stops at the image (i 300) and draws it,
        // leaving i at 301.
        if (i < n && run.size() < kRun)
            drawWithData(list.objectAtIndex(i++));
    }
    if (m_wbView && lastLine >= 0) {
        // The last line drawn, as drawLine leaves it.
        m_wbView->setReceiveLineData(std::static_pointer_cast<ZDRWBSocketSendLineData>(list.objectAtIndex(lastLine)));
    }
}

void ZDRTutorViewController::drawWithData(const Record &record)
{
    // A null record is ignored.
    if (!record)
        return;
    // Lines are almost all of a board, and a canvas drawn again hands over thousands: the exact
    // type (nothing derives from the line record) is cheaper to test than a dynamic_cast.
    const ZDRWBSocketSendBaseData &base = *record;
    if (typeid(base) == typeid(ZDRWBSocketSendLineData)) {
        const auto line = std::static_pointer_cast<ZDRWBSocketSendLineData>(record);
        if (line->eraser)
            drawEraserLine(line);
        else
            drawLine(line);
    } else if (auto image = std::dynamic_pointer_cast<ZDRWBSocketSendImageData>(record)) {
        // The image is loaded first; once loaded it becomes the current image and is placed by
        // resolveImage.
        QPointer<ZDRTutorViewController> guard(this);
        drawQuestionImage(image->url, [guard, image](const QImage &) {
            if (!guard)
                return;
            guard->m_currentImageId = image->imageId;
            guard->resolveImage(*image);
        });
    } else if (auto *text = dynamic_cast<ZDRWBSocketSendTextData *>(record.get())) {
        drawText(*text);
    } else if (auto *op = dynamic_cast<ZDRWBSocketSendOperationData *>(record.get())) {
        // Of the operations only clearing the page acts; any other is ignored.
        if (op->operation == ZDRWBSocketSendOperationData::kClearPage)
            cleanScreen();
    }
}

void ZDRTutorViewController::drawLine(const std::shared_ptr<ZDRWBSocketSendLineData> &line)
{
    // Strokes without points, or with no stroke view, are ignored.
    if (!line || line->pointsArray.isEmpty() || !m_wbView)
        return;
    m_wbView->setIsRecivedLines(true);
    m_wbView->setReceiveLineData(line);
    // The view is marked as drawing received lines and given the stroke before it draws.
    m_wbView->setDrawLines(); // repaints just the stroke's rectangle
}

void ZDRTutorViewController::drawEraserLine(const std::shared_ptr<ZDRWBSocketSendLineData> &line)
{
    if (!line || line->pointsArray.isEmpty() || !m_wbView)
        return;
    // Unlike drawLine, the received-lines mark is not set here.
    m_wbView->setReceiveLineData(line);
    m_wbView->setEraseLines();
}

void ZDRTutorViewController::drawQuestionImage(const QString &url, std::function<void(const QImage &)> completion)
{
    writeLogToDisk(u"白板图片的url为:"_s + url);
    QPointer<ZDRTutorViewController> guard(this);
    // The result goes to the question image even when it is null or the load failed, and the
    // completion runs in every case once the controller still exists.
    m_imageLoader->load(url, [guard, url, completion](const QImage &image, const QString &error) {
        if (!guard)
            return;
        writeLogToDisk(u"白板图片下载结束:图片=%1,error = %2, 图片url = %3"_s
                           .arg(image.isNull() ? u"(null)"_s : u"%1x%2"_s.arg(image.width()).arg(image.height()),
                                error.isEmpty() ? u"(null)"_s : error, url));
        if (guard->m_questionImage)
            guard->m_questionImage->setImage(image);
        if (completion)
            completion(image);
    });
}

void ZDRTutorViewController::resolveImage(const ZDRWBSocketSendImageData &image)
{
    // Only the latest image is placed; an older load finishing late is dropped.
    if (m_currentImageId != image.imageId)
        return;
    // The copy keeps the data alive until the placement runs on a later pass of the event loop.
    auto copy = std::make_shared<ZDRWBSocketSendImageData>(image);
    QTimer::singleShot(0, this, [this, copy] { zoomImage(*copy); });
}

void ZDRTutorViewController::zoomImage(const ZDRWBSocketSendImageData &image)
{
    writeLogToDisk(u"图片更新: 旋转的角度是%1,frame: %2"_s.arg(image.rotation, 0, 'f', 6).arg(rectText(image.rect)));
    if (!m_questionImage)
        return;
    // The rotation is taken off before the frame is set and then put back, so the frame applies to
    // the unrotated view.
    m_questionImage->setRotation(0);
    m_questionImage->setImageFrame(QRectF(image.rect.x, image.rect.y, image.rect.width, image.rect.height));
    m_questionImage->setRotation(image.rotation);
}

QList<QLabel *> ZDRTutorViewController::wbTextArray() const
{
    QList<QLabel *> out;
    if (m_wbTextArray) {
        // Labels already deleted read as null and are skipped.
        for (const QPointer<QLabel> &l : *m_wbTextArray) {
            if (l)
                out.append(l);
        }
    }
    return out;
}

QLabel *ZDRTutorViewController::textInOld(const ZDRWBSocketSendTextData &text) const
{
    // Ids that do not read as numbers all read as 0, as the labels' tags do.
    const qint64 tag = zj::toInt64(QJsonValue(text.textId)).value_or(0);
    for (QLabel *label : wbTextArray()) {
        if (label->property("tag").toLongLong() == tag)
            return label;
    }
    return nullptr;
}

void ZDRTutorViewController::drawText(const ZDRWBSocketSendTextData &text, std::function<void()> completion)
{
    // The list is created on first use after each cleanScreen.
    if (!m_wbTextArray)
        m_wbTextArray.emplace();
    // Example: a rectangle 20 high gives a frame 26 high.
    const QRect frame = QRectF(text.rect.x, text.rect.y, text.rect.width, text.rect.height * kTextHeightFactor).toRect();
    // The teacher's lines as the teacher wrote them: a text that our font sets wider than its
    // rectangle grows to the right (and down, for more lines) instead of wrapping into a second
    // line that the rectangle's height cuts in half.
    const auto place = [&frame](QLabel *label) {
        const QSize needed = label->sizeHint();
        // The label never gets smaller than the frame, but grows to its text's size hint.
        label->setGeometry(QRect(frame.topLeft(), frame.size().expandedTo(needed)));
    };
    if (QLabel *label = textInOld(text)) {
        label->setText(text.text);
        place(label);
    } else if (m_questionImageBackgroundView) {
        auto *l = new QLabel(text.text, m_questionImageBackgroundView);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        l->setWordWrap(false);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont f = l->font();
        // Rounded pixel size, at least 1; a non-finite size gives 1, and 15.6 gives 16.
        f.setPixelSize(std::max(1, int(std::lround(std::isfinite(text.fontSize) ? text.fontSize : 0))));
        l->setFont(f);
        // The teacher's colour where it reads; black otherwise.
        const QColor color = ZDRColorHelper::colorWithHexString(text.textColor).value_or(QColor(Qt::black));
        l->setStyleSheet(u"background: transparent; color: %1;"_s.arg(color.name()));
        // The same tag rule as textInOld, so a later text with this id updates this label.
        l->setProperty("tag", zj::toInt64(QJsonValue(text.textId)).value_or(0));
        place(l);
        m_wbTextArray->append(l);
        // Kept under the stroke view so that strokes show over the text.
        if (m_wbView)
            l->stackUnder(m_wbView);
        l->show();
    }
    if (completion)
        completion();
}

void ZDRTutorViewController::cleanScreen()
{
    if (m_wbView) {
        m_wbView->clearScreen();
        m_wbView->update();
    }
    for (QLabel *label : wbTextArray())
        label->deleteLater();
    // Dropping the list makes the next drawText start a new one.
    m_wbTextArray.reset();
}

// ---------------------------------------------------------------- the pupil's strokes

void ZDRTutorViewController::onBeginMove(QPointF p)
{
    // View points divided by the scale give board points: at scale 0.5, (100, 40) goes out as
    // (200, 80).
    socketManager()->beganToDrawLine(QPointF(p.x() / m_board->scaleValue(), p.y() / m_board->scaleValue()), qint32(m_board->canvasId()),
                                     m_wbView && m_wbView->isEraser());
}

void ZDRTutorViewController::onMovedLine(QPointF p)
{
    const bool eraser = m_wbView && m_wbView->isEraser();
    const double lw = m_wbView ? m_wbView->lineWidth() : ZDRWBView::kDefaultLineWidth;
    // The eraser draws in white at ten times the width.
    socketManager()->drawingLine(QPointF(p.x() / m_board->scaleValue(), p.y() / m_board->scaleValue()),
                                 eraser ? lw * kEraserWidthFactor : lw, eraser ? u"#FFFFFF"_s : m_colorHexString,
                                 eraser);
}

void ZDRTutorViewController::onSendLine(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return;
    const bool eraser = m_wbView && m_wbView->isEraser();
    const double lw = m_wbView ? m_wbView->lineWidth() : ZDRWBView::kDefaultLineWidth;
    // The socket gets the full width; the kept record gets width × scale ÷ scaleForPix, so a width
    // of 8 at scale 0.5 with scaleForPix 2 is kept as 2.
    const double width = eraser ? lw * kEraserWidthFactor : lw;
    const QString color = eraser ? u"#FFFFFF"_s : m_colorHexString;
    socketManager()->setLineWidth(width, color, eraser);
    auto own = std::make_shared<ZDRWBSocketSendLineData>(points, color, width * m_board->scaleValue() / double(m_board->scaleForPix()),
                                                         eraser, m_board->canvasId());
    socketManager()->LogicSendLine(own);
    // While the history is on its way the replay will clear the board: the stroke waits with the
    // held messages and is drawn again over the history.
    m_board->keep(own, m_session->isCacheCompleted());
}

void ZDRTutorViewController::mouseEntered() { setCursorEraser(); }

void ZDRTutorViewController::mouseExited() { setCursorArrow(); }

void ZDRTutorViewController::setCursorEraser()
{
    // The eraser cursor, with its hot spot at the top left, shows only while the eraser is on and
    // no alert is up; otherwise the arrow.
    if (m_wbView && m_wbView->isEraser() && !m_session->isAlertShow())
        m_wbView->setCursor(QCursor(ZDRImages::imageNamed(u"zdr_xiangpi_down"_s, m_wbView->devicePixelRatioF()), 0, 0));
    else
        setCursorArrow();
}

void ZDRTutorViewController::setCursorArrow()
{
    if (m_wbView)
        m_wbView->setCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------- tool palette

QString ZDRTutorViewController::getColorHexStringWithName(qint64 tag)
{
    static const char *const kHex[] = {"#000000", "#C0C0C0", "#FF0000", "#FF6820", "#A020F0", "#32CD32"};
    // Tags 0 to 5 pick colours in the order of colorImageNames; any other tag gives black.
    return tag >= 0 && tag < 6 ? QLatin1String(kHex[tag]) : u"#000000"_s;
}

double ZDRTutorViewController::getLineWidthWithName(qint64 tag)
{
    // Tag 1 gives 16, tag 2 gives 24, any other tag 8.
    return tag == 1 ? 16 : tag == 2 ? 24 : 8;
}

QStringList ZDRTutorViewController::colorImageNames()
{
    // Built once; the order matches the colour tags.
    if (m_colorImageNames.isEmpty())
        m_colorImageNames = {u"zdr_black"_s, u"zdr_gray"_s, u"zdr_red"_s, u"zdr_ora"_s, u"zdr_pur"_s, u"zdr_gre"_s};
    return m_colorImageNames;
}

QStringList ZDRTutorViewController::fontImageNames()
{
    QStringList names{u"zdr_widththin_line"_s, u"zdr_widther_line"_s, u"zdr_widthest_line"_s};
    const double w = m_wbView ? m_wbView->lineWidth() : ZDRWBView::kDefaultLineWidth;
    // The current width gets the _sel suffix; a width other than 16 or 24 marks the thin line.
    const int current = w == 16 ? 1 : w == 24 ? 2 : 0;
    names[current] += u"_sel"_s;
    return names;
}

void ZDRTutorViewController::onPenBtnClick(bool selected)
{
    if (!m_wbView)
        return;
    m_wbView->setIsEnableDraw(selected);
    // Choosing the pen always turns the eraser off.
    m_wbView->setIsEraser(false);
}

void ZDRTutorViewController::onEraseBtnClick(bool selected)
{
    if (!m_wbView)
        return;
    m_wbView->setIsEraser(selected);
    // The eraser state also switches drawing on or off.
    m_wbView->setIsEnableDraw(selected);
}

void ZDRTutorViewController::onColorBtnClick(ZDRLeftButton *button)
{
    showToolView(colorImageNames(), u"画笔颜色"_s, button, 0);
}

void ZDRTutorViewController::onLineBtnClick(ZDRLeftButton *button)
{
    showToolView(fontImageNames(), u"画笔粗细"_s, button, 1);
}

void ZDRTutorViewController::showToolView(const QStringList &imageNames, const QString &title, QWidget *anchor,
                                          qint64 type)
{
    if (!anchor || imageNames.isEmpty())
        return;
    // Only one palette is open at a time: the previous one is dismissed first.
    if (m_toolViewController)
        m_toolViewController->dismiss();
    auto *tool = new ZDRTutorToolViewController(title, imageNames, type, this);
    tool->resize(ZDRTutorToolViewController::widthForCount(imageNames.size()), ZDRTutorToolViewController::kHeight);
    tool->setDelegate(this);
    m_toolViewController = tool;
    // Type 0 is the colour palette and 1 the width palette, as the delegate callbacks read back.
    tool->presentRelativeTo(anchor);
}

void ZDRTutorViewController::toolViewControllerClickedMenuButton(ZDRTutorToolViewController *controller,
                                                                 QPushButton *button)
{
    // With no button the tag is -1, which gives black or width 8.
    const qint64 tag = button ? button->property("tag").toLongLong() : -1;
    if (controller->type() == 0) {
        m_colorHexString = getColorHexStringWithName(tag);
        if (m_wbView)
            m_wbView->setLineColor(ZDRColorHelper::colorWithHexString(m_colorHexString).value_or(QColor(Qt::black)));
        // The colour is kept as text for the strokes sent, and the view gets it as a colour.
        m_leftContainer->setColorBtnSelectedStatusWithType(tag);
    } else if (controller->type() == 1) {
        if (m_wbView)
            m_wbView->setLineWidth(getLineWidthWithName(tag));
        m_leftContainer->resetLineWidthButtonStatus();
    }
}

void ZDRTutorViewController::toolViewControllerDidDisappear(ZDRTutorToolViewController *controller)
{
    // Puts the left bar's button for the closed palette back to unselected.
    if (controller->type() == 0) {
        m_leftContainer->setColorBtnUnselectedStatus();
    } else if (controller->type() == 1) {
        m_leftContainer->lineWidthBtn()->setSelected(false);
        m_leftContainer->lineWidthBtn()->setImageName(u"zdr_linewidth"_s);
    }
}

// ---------------------------------------------------------------- image upload

void ZDRTutorViewController::onImageBtnClick()
{
    // Checks in order: teacher present, no reconnect, no upload running; the last refusal shows
    // nothing.
    if (!m_session->isTeacherInClass()) {
        notice(u"老师进入课堂，才可上传哦"_s, u"老师异常退出"_s, 1);
        return;
    }
    if ((m_wbView && m_wbView->isReconnecting()) || m_session->isShowReconnectTip()) {
        notice(u"正在重连中..."_s, u"网络连接错误"_s, 1);
        return;
    }
    if (m_isUploadingImage)
        return;
    openImageChooser();
}

void ZDRTutorViewController::openImageChooser()
{
    QPointer<ZDRTutorViewController> guard(this);
    auto chosen = [guard](const QString &path) {
        if (!guard || path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // One byte more than the limit is enough to refuse the file.
        const QByteArray data = file.read(kMaxUploadBytes + 1);
        // A read error drops the file without a notice.
        if (file.error() != QFileDevice::NoError)
            return;
        guard->uploadPicWithProgress(data);
    };
    // The test chooser answers at once; no value means the choice was cancelled.
    if (m_openPanel) {
        if (const auto path = m_openPanel())
            chosen(*path);
        return;
    }
    // A sheet on the lesson window; the file comes once the sheet has gone.
    ZDRImageChooser::open(this, chosen);
}

QString ZDRTutorViewController::uploadedImageUrl(const QJsonValue &reply)
{
    const QJsonArray list = reply.toArray();
    // A missing status counts as 0. [{"status":0},{"image_url":"x"}] gives "x"; a status of 1 or a
    // shorter list gives the empty text.
    const bool good = reply.isArray() && list.size() >= 2 && list.at(0).isObject() && list.at(1).isObject()
                      && zj::toInt64(list.at(0).toObject().value("status"_L1)).value_or(0) == 0;
    return good ? zj::text(list.at(1).toObject(), "image_url"_L1) : QString();
}

void ZDRTutorViewController::uploadPicWithProgress(const QByteArray &data)
{
    ZDRAppUtils *utils = ZDRAppUtils::ZDRUtilsInstance();
    QVariantMap fields{{u"install_id"_s, utils->installId()},
                       {u"version"_s, utils->appVersion()},
                       {u"platform"_s, u"mac"_s},
                       {u"tutor_id"_s, m_session->connInfoModel() ? m_session->connInfoModel()->tutorRecordId : qint64(0)}};
    // An oversized file only raises the alert; no spinner starts and nothing is sent.
    if (data.size() > kMaxUploadBytes) {
        imageTooBigAlert();
        return;
    }
    startUploadImage();
    writeLogToDisk(u"开始上出图片:"_s + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Compact)));
    QPointer<ZDRTutorViewController> guard(this);
    ZDRNetworkingManager::ZDRNetManagerInstance()->uploadImage(
        zdr::service::classroomImageUploadPath(), fields, data, u"pic"_s, this,
        [this](ZDRNetTask *, const QJsonValue &reply) {
            const QByteArray text = reply.isArray() ? QJsonDocument(reply.toArray()).toJson(QJsonDocument::Compact)
                                  : reply.isObject() ? QJsonDocument(reply.toObject()).toJson(QJsonDocument::Compact)
                                                     : QByteArray();
            writeLogToDisk(u"上传图片结束:"_s + QString::fromUtf8(text));
            // The spinner stops before the reply is checked, so it stops on every outcome.
            uploadImageComplete();
            const QString imageUrl = uploadedImageUrl(reply);
            if (imageUrl.isEmpty()) {
                showUploadFailure();
                return;
            }
            // Tested again, since the teacher may have left during the upload; the uploaded
            // picture is then not sent.
            if (!m_session->isTeacherInClass()) {
                notice(u"老师进入课堂，才可上传哦"_s, u"老师异常退出"_s, 1);
                return;
            }
            const QString imageId = getTimeSp();
            // Set as current before it is sent, so that resolveImage accepts the image when it is
            // drawn.
            m_currentImageId = imageId;
            const QRectF board = m_boardFrame;
            // The image covers the whole board in board points: an 800 × 600 frame at scale 0.5
            // gives 1600 × 1200.
            ZDRWBSocketSendImageData image(imageId, imageUrl,
                                           ZDRWBRect(0, 0, board.width() / m_board->scaleValue(), board.height() / m_board->scaleValue()),
                                           0, -1);
            // Uploaded but not handed to the server (the connection is down): the picture would be lost unseen.
            if (!socketManager()->LogicSendImage(image))
                showUploadFailure();
        },
        [this](ZDRNetTask *, const ZDRError &) {
            // A failed request ends the upload state and shows the same failure notice.
            uploadImageComplete();
            showUploadFailure();
        });
}

void ZDRTutorViewController::showUploadFailure() { notice(u"发送图片失败"_s, u"网络连接错误"_s, 1.5); }

void ZDRTutorViewController::startUploadImage()
{
    m_isUploadingImage = true;
    ZDRSpinnerView *spinner = loadingIndicator();
    spinner->raise();
    // The 100-point spinner is centred in the controller and raised above its siblings.
    spinner->setGeometry((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
    spinner->show();
    spinner->startAnimation();
}

void ZDRTutorViewController::uploadImageComplete()
{
    m_isUploadingImage = false;
    // Only the animation stops; the spinner is not hidden here.
    loadingIndicator()->stopAnimation();
}
