#pragma once
// The options of one update, as one named record: what the window's option controls and
// velkorctl's flags say at the moment the decision is made or the update starts.
namespace velkor {

struct UpdateOptions {
    // Read by the update thread.
    bool optionalFirmware = false;  // the chosen image: a board of another code is accepted
    bool autoReset = false;         // have the bridge reset the dock after a success
    bool forcePowerOff = true;      // switch the controller off before writing, always
    bool repair = false;            // a dock that boots nothing: no identity asked, all written
    bool fastWrite = false;         // page-aligned 56-byte page programs instead of 32-byte chunks
    bool pipeline = false;          // runs of page programs and reads two requests in flight
    // Read by the decision.
    bool forcedUpdate = false;  // offer the update even for equal versions or other powers
    bool autoUpdate = false;    // start an offered update without a click
    int delaySeconds = 0;       // ... after this many seconds (0 to 9)
};

}  // namespace velkor
