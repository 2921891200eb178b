# The page files are compiled into the program. Until the asset embedding lands this
# produces no sources.
set(HALVEX_PAGE_ASSET_SOURCES "")
