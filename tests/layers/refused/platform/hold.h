// Refused: the platform layer looks up at the instance's bookkeeping.
#  include <interface/entry_state.h>
