#pragma once

#include <QWidget>

class QLabel;

// The empty state of a list: a title with the image "zdr_empty_tip" beneath it, on a transparent
// background. Shown and hidden on any view with ZDRViewHelper::showEmptyWithTitle / hiddenEmptyView.
class ZDREmptyView : public QWidget
{
    Q_OBJECT
public:
    explicit ZDREmptyView(const QString &title = QString(), QWidget *parent = nullptr);

    QLabel *imageView() const { return m_imageView; }
    QLabel *titleLabel() const { return m_titleLabel; }

    static constexpr quint32 kTitleColor = 0xD0D0D0;
    static constexpr int kTitlePointSize = 14;

private:
    void setup(const QString &title);

    QLabel *m_imageView = nullptr;
    QLabel *m_titleLabel = nullptr;
};
