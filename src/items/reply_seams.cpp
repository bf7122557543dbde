// Empty reply handlers of the items not built yet: their replies are taken
// off the line and change nothing, so no verdict is faked. Their items fail
// with "Not available" at their first dispatch (unbuilt_items.h), so a
// reply can neither pass them nor keep a run going. Remove a handler here
// when its item group defines it.
//
// Every item that has reply handlers is built: none is left here.
#include "items/reply_seams.h"
