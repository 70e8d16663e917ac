/*
 * Registers the four practice screens with the view-controller helper exactly once per process.
 * The registration runs in the initializer of a function-local static, which C++ runs only once,
 * even when registerScreens is called again or from several threads.
 */
#include "practice/ZDRAnswerCardViewController.h"
#include "practice/ZDRPracticeDetailViewController.h"
#include "practice/ZDRPracticeHistoryViewController.h"
#include "practice/ZDRPracticeResultViewController.h"
#include "practice/ZDRPracticeScreen.h"
#include "base/ZDRViewControllerHelper.h"

namespace ZDRPracticeScreen {

void registerScreens()
{
    static const bool done = [] {
        ZDRViewControllerHelper::registerViewController<ZDRPracticeDetailViewController>();
        ZDRViewControllerHelper::registerViewController<ZDRPracticeResultViewController>();
        ZDRViewControllerHelper::registerViewController<ZDRPracticeHistoryViewController>();
        ZDRViewControllerHelper::registerViewController<ZDRAnswerCardViewController>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace ZDRPracticeScreen
