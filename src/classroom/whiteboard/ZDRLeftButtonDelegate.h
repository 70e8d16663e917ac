#pragma once

#include <QtGlobal>

class ZDRLeftButton;

// The tool palette's buttons report to the palette, the palette to the lesson controller, with the
// same five calls. Every method is optional.
class ZDRLeftButtonDelegate
{
public:
    virtual ~ZDRLeftButtonDelegate() = default;
    virtual void onColorBtnClick(ZDRLeftButton *button) { Q_UNUSED(button); }
    virtual void onLineBtnClick(ZDRLeftButton *button) { Q_UNUSED(button); }
    // The pen or eraser button's new state.
    virtual void onPenBtnClick(bool selected) { Q_UNUSED(selected); }
    virtual void onEraseBtnClick(bool selected) { Q_UNUSED(selected); }
    virtual void onImageBtnClick() {}
};

class ZDRLeftViewDelegate : public ZDRLeftButtonDelegate
{
};
