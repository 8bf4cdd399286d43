# cmake -DOUTPUT=<file> -DPARAMETER=<name> -DENTRY=<function> -DMODULES=<a|b|...> -P JoinScript.cmake
#
# Joins the ES modules of a page script into the one function expression the
# client evaluates: `function (<PARAMETER>) { "use strict"; <modules> return
# <ENTRY>(<PARAMETER>); }`. The modules are listed in the order their
# top-level statements must run: a module may import only from one listed
# before it (checked here), since the joined text runs them in that order.
# The imports and the `export` keywords go; every module's top-level names
# then share the function's scope, where the linter has checked them.
cmake_minimum_required(VERSION 3.25)
foreach(var OUTPUT PARAMETER ENTRY MODULES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "JoinScript.cmake needs -D${var}=")
  endif()
endforeach()
string(REPLACE "|" ";" modules "${MODULES}")

set(joined "// Joined by the build from the modules of scripts/assist/; edit those.\n")
string(APPEND joined "function (${PARAMETER}) {\n  \"use strict\";\n")
set(seen "")
foreach(module IN LISTS modules)
  get_filename_component(name "${module}" NAME)
  file(READ "${module}" text)
  string(REGEX MATCHALL "import {[^}]*} from \"[^\"]*\"" imports "${text}")
  foreach(statement IN LISTS imports)
    string(REGEX REPLACE ".*from \"\\./([^\"]*)\"$" "\\1" from "${statement}")
    if(NOT from IN_LIST seen)
      message(FATAL_ERROR "${name} imports from ${from}, which is not joined before it")
    endif()
  endforeach()
  if(text MATCHES "(^|\n)import ")
    string(REGEX REPLACE "(^|\n)import {[^}]*} from \"[^\"]*\";" "\\1" text "${text}")
    if(text MATCHES "(^|\n)import ")
      message(FATAL_ERROR "${name}: only `import { names } from \"./module.js\";` is joined")
    endif()
  endif()
  string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
  if(text MATCHES "(^|\n)export")
    message(FATAL_ERROR "${name}: only `export const` is joined")
  endif()
  string(STRIP "${text}" text)
  string(APPEND joined "\n// ----- ${name}\n\n${text}\n")
  list(APPEND seen "${name}")
endforeach()
string(APPEND joined "\nreturn ${ENTRY}(${PARAMETER});\n}\n")

# Written only when it changes, so that an unchanged script embeds nothing anew.
file(WRITE "${OUTPUT}.new" "${joined}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
