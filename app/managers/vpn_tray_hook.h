#pragma once

// What the VPN manager tells the tray: whether a connection is up, so its menu offers the right entry.
class VpnTrayHook {
public:
  virtual ~VpnTrayHook() = default;
  virtual void setVpnStatus(bool connected) = 0;
};
