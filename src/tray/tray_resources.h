// Identifiers of the tray front's resources (tray.rc), shared by the
// resource compiler and the window.
#pragma once

// The program's icon; the lowest identifier, so that the Explorer shows it
// for the .exe file.
#define IDI_VOXHALL 1
#define IDI_ADMINISTRATION 10
#define IDI_EXIT 11
#define IDI_UPDATE 12
#define IDI_LOCAL_IP 13
#define IDI_EXTERNAL_IP 14
#define IDI_ADDRESSES 15
#define IDB_SPLASH 20
