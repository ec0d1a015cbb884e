#pragma once
// A drag's payload as drop items. Each local file URL is one item, given in
// place (a folder among them is skipped when it loads). Without local files,
// the drag's data is one item (an image format first, else the first
// format), written to a staging file of its own and given as a copy, under
// the name its URL suggests or "dropped" with the format's usual suffix.
// Read on the main thread while the drag lasts; loading runs on the global queue.

#include <QMimeData>

#include "modules/quenlow-audio/views/quenlow_drop_view.h"

enum class DropPayload { Described, Loaded };

// Described: enough to tell whether the drop is taken (the bytes are not read).
QuenlowDropView::Items qtDropItems(const QMimeData& mime, DropPayload payload);
