#pragma once

#include <QFont>

// The application's font at a size given as the original platform gives it: in
// points of 1/72 inch drawn one to a pixel, so that a layout keeps its proportions.
QFont SystemFontOfSize(int size);
