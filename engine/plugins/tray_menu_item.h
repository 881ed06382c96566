#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace tavonix::engine::plugins {

// One entry of the tray icon's context menu: a labelled entry with an action, an entry with a check
// mark (a setting that is on or off), one of a group of radio entries (one choice of several), or a
// separator.
struct TrayMenuItem {
    QString label;
    bool enabled = true;
    std::function<void()> onClick;  // runs on the GUI thread when the user picks the entry
    bool isSeparator = false;
    bool checkable = false;
    bool checked = false;
    int radioGroup = 0;  // entries sharing a group other than 0 exclude each other

    static TrayMenuItem entry(QString label, bool enabled, std::function<void()> onClick)
    {
        return {std::move(label), enabled, std::move(onClick), false};
    }
    static TrayMenuItem checkEntry(QString label, bool checked, std::function<void()> onClick)
    {
        return {std::move(label), true, std::move(onClick), false, true, checked};
    }
    static TrayMenuItem radioEntry(QString label, bool checked, int group, std::function<void()> onClick)
    {
        return {std::move(label), true, std::move(onClick), false, true, checked, group};
    }
    static TrayMenuItem separator() { return {{}, false, {}, true}; }
};

using TrayMenu = std::vector<TrayMenuItem>;

}  // namespace tavonix::engine::plugins
