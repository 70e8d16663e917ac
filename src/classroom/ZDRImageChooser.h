#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFileDialog;

// The lesson's picture chooser, shown as a sheet on the lesson window: a file chooser inside the
// window (not a window of its own, so the window manager gives it no minimise or maximise button),
// over a dimmed lesson that takes no input meanwhile. It offers JPEG and PNG files only, starts in
// the pupil's pictures folder, and lists its files with Chinese columns: size in KB or MB, the
// kind of file, the date as "yyyy-MM-dd HH:mm".
//
// Owned by the window it covers; it deletes itself when it closes.
class ZDRImageChooser : public QWidget
{
    Q_OBJECT
public:
    // Called once the sheet has gone, with the chosen file, or not at all on cancel.
    using Chosen = std::function<void(const QString &path)>;

    static constexpr int kSheetWidth = 760;
    static constexpr int kSheetHeight = 480;

    // Opens the sheet on `window` (its top-level window is covered). Returns it, or null without
    // a window.
    static ZDRImageChooser *open(QWidget *window, Chosen chosen);
    // The folder the chooser starts in: the pictures folder when it exists, else the home folder.
    static QString startFolder();

    QFileDialog *fileDialog() const { return m_dialog; }
    QWidget *sheet() const { return m_sheet; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ZDRImageChooser(QWidget *window, Chosen chosen);
    void place();
    void finish(bool accepted);

    QPointer<QWidget> m_window;
    QWidget *m_sheet = nullptr;
    QFileDialog *m_dialog = nullptr;
    Chosen m_chosen;
    bool m_finished = false;
};
