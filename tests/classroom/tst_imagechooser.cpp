/*
 * Drives ZDRImageChooser inside a plain 1200×800 window. It must open as a sheet filling that
 * window, start in the pictures folder and show Chinese headers with readable sizes. Escape must
 * close it without a callback, and Return must hand over the chosen file's path. initTestCase
 * prepares the folder once, and init and cleanup give each test a fresh, exposed window to open
 * the chooser in.
 */
#include "classroom/ZDRImageChooser.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QSizeGrip>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;

// The lesson's picture chooser: a sheet inside the lesson window, starting in the pictures folder,
// with Chinese columns, closed by Escape and by choosing a file.
class TestImageChooser : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;
    // The standard pictures location: filled once in initTestCase, then compared with the
    // chooser's start folder and the chosen path.
    QString pictures;

    // The row of `name` in the chooser's list, once the folder has been read.
    static QModelIndex rowOf(QFileDialog *dialog, const QString &name)
    {
        // Rows are looked up in the dialog's own tree view by object name, in column 0 under the
        // root index only. Until the folder has been read this returns an invalid index, which is
        // why callers wrap it in QTRY_VERIFY.
        auto *tree = dialog->findChild<QTreeView *>(u"treeView"_s);
        if (!tree || !tree->model())
            return {};
        const QModelIndex root = tree->rootIndex();
        for (int r = 0; r < tree->model()->rowCount(root); ++r) {
            const QModelIndex i = tree->model()->index(r, 0, root);
            if (i.data().toString() == name)
                return i;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        // The test's private home (tests/isolate.sh): its pictures folder with a picture and a folder.
        pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // The pictures location must lie under the test's home, so the files below land there and
        // not in a real user's folder.
        QVERIFY(pictures.startsWith(QDir::homePath()));
        QVERIFY(QDir().mkpath(pictures + u"/相册"_s));
        QFile png(pictures + u"/board.png"_s);
        QVERIFY(png.open(QIODevice::WriteOnly));
        // 1536 bytes of filler make the size column read 1536 / 1024 = 1.5 KB; the content is not
        // a real PNG image.
        png.write(QByteArray(1536, 'x'));
    }

    void init()
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        window->show();
        // Later geometry and focus checks need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void opensAsASheetInThePicturesFolderWithChineseColumns()
    {
        QCOMPARE(ZDRImageChooser::startFolder(), pictures);
        QPointer<ZDRImageChooser> chooser = ZDRImageChooser::open(window.get(), [](const QString &) {});
        QVERIFY(chooser);
        QFileDialog *dialog = chooser->fileDialog();
        // Inside the lesson window: no window of its own for the window manager to decorate.
        QVERIFY(!dialog->isWindow());
        QVERIFY(!chooser->isWindow());
        QCOMPARE(chooser->window(), window.get());
        // The chooser covers the whole window, while the sheet is pinned to its top edge at the
        // fixed kSheetWidth.
        QCOMPARE(chooser->geometry(), window->rect());
        QCOMPARE(chooser->sheet()->geometry().top(), 0);
        QCOMPARE(chooser->sheet()->width(), ZDRImageChooser::kSheetWidth);
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(pictures).canonicalPath());
        // The lesson sizes the sheet: no grip offers to resize it.
        for (const QSizeGrip *grip : chooser->findChildren<QSizeGrip *>())
            QVERIFY(!grip->isVisible());

        auto *tree = dialog->findChild<QTreeView *>(u"treeView"_s);
        QVERIFY(tree);
        QAbstractItemModel *model = tree->model();
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{u"名称"_s, u"大小"_s, u"类型"_s, u"修改日期"_s}));
        QTRY_VERIFY(rowOf(dialog, u"board.png"_s).isValid());
        QTRY_VERIFY(rowOf(dialog, u"相册"_s).isValid());
        const QModelIndex file = rowOf(dialog, u"board.png"_s);
        const QModelIndex folder = rowOf(dialog, u"相册"_s);
        QCOMPARE(file.siblingAtColumn(1).data().toString(), u"1.5 KB"_s);
        QCOMPARE(file.siblingAtColumn(2).data().toString(), u"PNG 图片"_s);
        // Modification date as yyyy-MM-dd hh:mm. The value depends on when initTestCase ran, so
        // only its shape is checked.
        QVERIFY(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"_s)
                    .match(file.siblingAtColumn(3).data().toString()).hasMatch());
        // Folders show no size.
        QCOMPARE(folder.siblingAtColumn(1).data().toString(), QString());
        QCOMPARE(folder.siblingAtColumn(2).data().toString(), u"文件夹"_s);
        // Every column shows its whole text.
        for (int c = 1; c < 4; ++c) {
            const QString text = file.siblingAtColumn(c).data().toString();
            // 8 pixels of slack over the text's advance width, so a column just wide enough to
            // clip its text still fails.
            QVERIFY2(tree->header()->sectionSize(c) >= tree->fontMetrics().horizontalAdvance(text) + 8,
                     qPrintable(text));
        }
    }

    void escapeCancelsAndChoosingHandsTheFileOver()
    {
        int calls = 0;
        QPointer<ZDRImageChooser> chooser = ZDRImageChooser::open(window.get(), [&](const QString &) { ++calls; });
        // Escape goes to whatever has focus, falling back to the dialog when nothing does.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : chooser->fileDialog(),
                        Qt::Key_Escape);
        // The QPointer becomes null once the chooser is destroyed, which is how closing is seen.
        // calls staying 0 shows that cancelling never invokes the callback.
        QTRY_VERIFY(!chooser);
        QCOMPARE(calls, 0);

        QString chosen;
        chooser = ZDRImageChooser::open(window.get(), [&](const QString &path) { chosen = path; });
        QFileDialog *dialog = chooser->fileDialog();
        QTRY_VERIFY(rowOf(dialog, u"board.png"_s).isValid());
        // Selecting fills the file name field, and Return in that field accepts it.
        dialog->selectFile(u"board.png"_s);
        auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        QVERIFY(name);
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!chooser);
        // Both sides are made canonical, so a symlinked home cannot make the same file compare
        // unequal.
        QCOMPARE(QFileInfo(chosen).canonicalFilePath(), QFileInfo(pictures + u"/board.png"_s).canonicalFilePath());
    }
};

QTEST_MAIN(TestImageChooser)
#include "tst_imagechooser.moc"
