/* The shared library is the static application archive linked whole; this
   translation unit only gives the library target a source of its own. */
