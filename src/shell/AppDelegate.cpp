#include "shell/AppDelegate.h"

#include <QApplication>
#include <QWidget>

int AppDelegate::run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(900, 500);
    w.show();
    return app.exec();
}
