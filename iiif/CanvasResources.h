#pragma once
// What a canvas names, read without fetching anything.
#include "iiif/JsonUtils.h"

#include <QStringList>

// The "@id" of every image resource of a canvas, in order. Raises
// EFolianneError when an image entry is not an object or an "@id" is not text.
void GetImageResourceIds(const json::object& canvas, QStringList& ids);
