#pragma once

#include <QObject>

namespace tavonix::app {

// The screen a browser sign-in completes on. The deep-link handler knows screens only through this, and
// holds them weakly: the screen may close while a completion still waits on the network.
class SignInScreen : public QObject {
public:
    using QObject::QObject;

    // The browser sign-in completed elsewhere: close the waiting dialog and go on to the home screen.
    virtual void finishExternalSignIn() = 0;
};

}  // namespace tavonix::app
