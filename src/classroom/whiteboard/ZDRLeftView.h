#pragma once

// The tool column at the left of the lesson window: colour, line width, pen, eraser and image
// upload, from top to bottom. Pen and eraser exclude each other; the clicks go to the lesson
// controller.

#include "classroom/whiteboard/ZDRLeftButtonDelegate.h"

#include <QWidget>

class ZDRCustomLineView;
class ZDRLeftButton;

class ZDRLeftView : public QWidget, public ZDRLeftButtonDelegate
{
    Q_OBJECT
public:
    static constexpr int kUploadBottomInset = 80;
    static constexpr int kButtonGap = 10;

    explicit ZDRLeftView(QWidget *parent = nullptr);

    void setColorBtnSelectedStatusWithType(qint64 type);
    void setColorBtnUnselectedStatus();
    void resetLineWidthButtonStatus();

    ZDRLeftViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZDRLeftViewDelegate *d) { m_delegate = d; }
    ZDRLeftButton *lineWidthBtn() const { return m_lineWidthBtn; }
    ZDRLeftButton *colorBtn() const { return m_colorBtn; }
    ZDRLeftButton *penBtn() const { return m_penBtn; }
    ZDRLeftButton *imageUploadBtn() const { return m_imageUploadBtn; }
    ZDRCustomLineView *lineView() const { return m_lineView; }
    ZDRLeftButton *eraseBtn() const { return m_eraseBtn; }

    // ZDRLeftButtonDelegate
    void onColorBtnClick(ZDRLeftButton *button) override;
    void onLineBtnClick(ZDRLeftButton *button) override;
    void onPenBtnClick(bool selected) override;
    void onEraseBtnClick(bool selected) override;
    void onImageBtnClick() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ZDRLeftViewDelegate *m_delegate = nullptr;
    ZDRLeftButton *m_lineWidthBtn = nullptr;
    ZDRLeftButton *m_colorBtn = nullptr;
    ZDRLeftButton *m_penBtn = nullptr;
    ZDRLeftButton *m_imageUploadBtn = nullptr;
    ZDRCustomLineView *m_lineView = nullptr;
    ZDRLeftButton *m_eraseBtn = nullptr;
};
