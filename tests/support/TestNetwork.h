#pragma once

// One HTTP client for a test program's own requests. It goes with the application's clean-up,
// inside the application object's destruction and before the object itself: a client left to the
// end of the program (a function's static) keeps its network thread sending events through the
// application object while that object is destroyed.

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <utility>

inline QNetworkAccessManager &testNetwork()
{
    static QNetworkAccessManager *network = nullptr;
    if (!network) {
        network = new QNetworkAccessManager;
        qAddPostRoutine([] { delete std::exchange(network, nullptr); });
    }
    return *network;
}
