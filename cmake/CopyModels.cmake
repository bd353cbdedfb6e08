# Run at every build (cmake -P): copies the transcription model that
# scripts/setup fetched (FROM) beside the executables (TO), when it is there.
foreach(name model.json group1-shard1of1.bin)
  if(EXISTS "${FROM}/${name}")
    file(MAKE_DIRECTORY "${TO}")
    file(COPY_FILE "${FROM}/${name}" "${TO}/${name}" ONLY_IF_DIFFERENT)
  endif()
endforeach()
