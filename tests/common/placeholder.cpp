// keeps the shared test library non-empty
