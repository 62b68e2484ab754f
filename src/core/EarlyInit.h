#pragma once

// Marks a namespace-scope object that other namespace-scope objects may be built from: it is
// constructed before every object without the mark, whatever file either is defined in.
#define VELK_EARLY_INIT __attribute__((init_priority(200)))
