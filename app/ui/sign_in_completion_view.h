#pragma once

#include "account/deep_link_handler.h"

class QWidget;

namespace tavonix::app {

// How a browser sign-in's completion shows itself with widgets: a modal "正在完成登录..." with a busy
// indicator over the window of `content`, and failures as a notice at the bottom of `content`.
DeepLinkHandler::View signInCompletionView(QWidget* content);

}  // namespace tavonix::app
