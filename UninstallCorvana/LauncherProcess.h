#pragma once

// Whether a process of the launcher "Corvana" runs (any user's).
bool IsAppStillActive();
