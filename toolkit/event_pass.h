#pragma once
// One pass of event processing: what the user does and sees, not
// background work.

namespace tk {

/// Handles the events waiting now and returns; never waits for new ones.
void RunEventPass();

}  // namespace tk
