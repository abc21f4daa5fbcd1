# cmake -DFILE=<file> -P GzipFile.cmake: replaces FILE by FILE.gz, compressed as Debian wants it
# (best compression, no file name or time stamp inside, so the same input gives the same bytes).
execute_process(COMMAND gzip -9nf "${FILE}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${FILE} failed: ${result}")
endif()
