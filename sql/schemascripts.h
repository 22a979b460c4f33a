// The schema scripts of sql/schema, built into the program at build time.
#pragma once

// The UTF-8 text of the named script ("template.sql", "step02.sql",
// "activity.sql", ...), or nullptr when there is none of that name.
const char *SchemaScriptText(const char *name);
