// Identifiers of the resources compiled into the program (resources.rc).
#pragma once

#define VANDREL_ICON 1
#define VANDREL_BANNER 10        // the full banner, 640 x 225
#define VANDREL_BANNER_96DPI 11  // the banner stretched into its box at 96 dpi, 304 x 121
