// What the driver takes of a selectors record that a client sends: the values that a user may change, which are the
// levels, the mutes, the selections, the sync selection, the input monitoring switch and the routing access. The
// layout, the capabilities and the names stay the driver's own, since they decide which units and channels the
// driver's requests reach. Used under the dispatch lock.
#pragma once

#include "shared/selectors_record.h"

// Turns the client's record into the device's own with the client's values in it. A selection of a strip that its
// bank lacks is refused, and leaves the record as it came.
bool takeClientSelectors(const SelectorsRecord& own, SelectorsRecord& offered);
