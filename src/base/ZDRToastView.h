#pragma once

#include <QWidget>

class QLabel;
class ZDRSpinnerView;

// The one loading toast of the process: a white card with a spinner and a text. It moves to the
// window that shows it; when that window goes away a new one is made on the next use.
class ZDRToastView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    // 10 margin, the 44-point spinner, 10 gap, the text, 20 after it.
    static constexpr int kChromeWidth = 84;

    static ZDRToastView *shareZDRToastView();
    static ZDRToastView *toastViewWithTitle(const QString &title);

    void updateWithTitle(const QString &title);

    ZDRSpinnerView *loadingIndicator() const { return m_loadingIndicator; }
    QLabel *titleLabel() const { return m_titleLabel; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ZDRToastView(QWidget *parent = nullptr);
    void placeInParent();

public:
    // Moves the toast into a window's content, centred horizontally, 30 points above the centre.
    void addToContent(QWidget *content);

private:
    ZDRSpinnerView *m_loadingIndicator = nullptr;
    QLabel *m_titleLabel = nullptr;
};
