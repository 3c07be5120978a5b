// The USB-dock model test.
#pragma once

// 1 on USB-dock models (key "usbdock" of the factory defaults is "yes"), else 0; read once.
int IsUsbdock(void);
