#include "classroom/ZDRImageChooser.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPainter>
#include <QSplitter>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

constexpr int kSheetTop = 0;

enum Column { kName = 0, kSize = 1, kType = 2, kDate = 3 };

// The file system's columns as the pupil reads them: Qt's own cells name sizes in KiB with
// clipped decimals, kinds in English ("Folder", "png File") and dates in the system's locale.
class ChooserColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
            case kName: return u"名称"_s;
            case kSize: return u"大小"_s;
            case kType: return u"类型"_s;
            case kDate: return u"修改日期"_s;
            default: break;
            }
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() == kName || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return QIdentityProxyModel::data(index, role);
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!files)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        switch (index.column()) {
        case kSize: return info.isDir() ? QString() : sizeText(info.size());
        case kType: return typeText(info);
        case kDate: return info.lastModified().toString(u"yyyy-MM-dd HH:mm"_s);
        default: return QIdentityProxyModel::data(index, role);
        }
    }

    static QString sizeText(qint64 bytes)
    {
        if (bytes < 1024)
            return u"%1 字节"_s.arg(bytes);
        if (bytes < 1024 * 1024)
            return u"%1 KB"_s.arg(double(bytes) / 1024.0, 0, 'f', 1);
        return u"%1 MB"_s.arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    }

    static QString typeText(const QFileInfo &info)
    {
        if (info.isDir())
            return u"文件夹"_s;
        const QString suffix = info.suffix().toLower();
        if (suffix == "jpg"_L1 || suffix == "jpeg"_L1)
            return u"JPEG 图片"_s;
        if (suffix == "png"_L1)
            return u"PNG 图片"_s;
        return suffix.isEmpty() ? u"文件"_s : u"%1 文件"_s.arg(suffix.toUpper());
    }
};

} // namespace

QString ZDRImageChooser::startFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists())
        return pictures;
    return QDir::homePath();
}

ZDRImageChooser *ZDRImageChooser::open(QWidget *window, Chosen chosen)
{
    if (!window || !window->window())
        return nullptr;
    auto *chooser = new ZDRImageChooser(window->window(), std::move(chosen));
    chooser->show();
    chooser->raise();
    chooser->m_dialog->setFocus(Qt::ActiveWindowFocusReason);
    return chooser;
}

ZDRImageChooser::ZDRImageChooser(QWidget *window, Chosen chosen)
    : QWidget(window), m_window(window), m_chosen(std::move(chosen))
{
    setObjectName(u"imageChooser"_s);
    // Clicks on the dimmed lesson go nowhere while the sheet is up.
    setAttribute(Qt::WA_NoMousePropagation);

    m_sheet = new QWidget(this);
    m_sheet->setObjectName(u"imageChooserSheet"_s);
    m_sheet->setAttribute(Qt::WA_StyledBackground);
    m_sheet->setStyleSheet(u"#imageChooserSheet { background: #ffffff; border: 1px solid #E1E1E1; }"_s);
    auto *shadow = new QGraphicsDropShadowEffect(m_sheet);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(16);
    shadow->setColor(QColor(0, 0, 0, 90));
    m_sheet->setGraphicsEffect(shadow);

    m_dialog = new QFileDialog(m_sheet, u"选择图片"_s, startFolder(), u"图片 (*.jpg *.png *.jpeg)"_s);
    // Qt's own chooser, as a widget inside the sheet: the platform's would be a window of its own.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_dialog->setWindowFlags(Qt::Widget);
    // The sheet has the size the lesson gives it: no grip in its corner suggests otherwise.
    m_dialog->setSizeGripEnabled(false);
    m_dialog->setFileMode(QFileDialog::ExistingFile);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setViewMode(QFileDialog::Detail);
    m_dialog->setProxyModel(new ChooserColumns(m_dialog));
    m_dialog->setLabelText(QFileDialog::LookIn, u"位置："_s);
    m_dialog->setLabelText(QFileDialog::FileName, u"文件名："_s);
    m_dialog->setLabelText(QFileDialog::FileType, u"类型："_s);
    m_dialog->setLabelText(QFileDialog::Accept, u"打开"_s);
    m_dialog->setLabelText(QFileDialog::Reject, u"取消"_s);
    if (auto *tree = m_dialog->findChild<QTreeView *>(u"treeView"_s)) {
        QHeaderView *header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(kName, QHeaderView::Stretch);
        header->setSectionResizeMode(kSize, QHeaderView::Fixed);
        header->setSectionResizeMode(kType, QHeaderView::Fixed);
        header->setSectionResizeMode(kDate, QHeaderView::Fixed);
        header->resizeSection(kSize, 90);
        header->resizeSection(kType, 100);
        header->resizeSection(kDate, 140);
    }
    // The places beside the list wide enough to read a folder's name.
    if (auto *splitter = m_dialog->findChild<QSplitter *>(u"splitter"_s))
        splitter->setSizes({170, kSheetWidth - 170});
    auto *layout = new QVBoxLayout(m_sheet);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_dialog);
    connect(m_dialog, &QDialog::finished, this, [this](int result) { finish(result == QDialog::Accepted); });

    window->installEventFilter(this);
    place();
}

void ZDRImageChooser::place()
{
    if (!m_window)
        return;
    setGeometry(m_window->rect());
    const int width = qMin(kSheetWidth, qMax(0, m_window->width() - 40));
    const int height = qMin(kSheetHeight, qMax(0, m_window->height() - 40));
    // Hangs from the top edge of the lesson, as a sheet does.
    m_sheet->setGeometry((this->width() - width) / 2, kSheetTop, width, height);
}

void ZDRImageChooser::finish(bool accepted)
{
    if (std::exchange(m_finished, true))
        return;
    const QStringList files = accepted ? m_dialog->selectedFiles() : QStringList();
    hide();
    deleteLater();
    // The file is handed over once the sheet has gone, so that an alert about it never opens
    // behind the chooser.
    if (!files.isEmpty() && m_chosen)
        m_chosen(files.first());
}

bool ZDRImageChooser::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ZDRImageChooser::paintEvent(QPaintEvent *)
{
    // The lesson dimmed beneath the sheet.
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 60));
}
