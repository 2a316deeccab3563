// Data sources over our Jet engine whose databases open with a chosen
// journaling (jet::Journaling). The program uses jetDataSourceFactory() of
// purge.h, which keeps the journal; Off is for measuring what the journal
// costs, and nothing else.
#pragma once

#include "jet/database.h"
#include "purge/data_sources.h"

namespace purge {

DataSourceFactory jetDataSourceFactory(jet::Journaling journaling);

}  // namespace purge
