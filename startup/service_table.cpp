#include "service_table.h"

namespace frame {

// Zero-initialised: no cell is usable before StartFrame.
ServiceTable services;

}  // namespace frame
