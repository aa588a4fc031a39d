# A fuzzer's work corpus made afresh from its seeds: cmake -DSEEDS=DIR -DWORK=DIR -P fresh_corpus.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${SEEDS}/" DESTINATION "${WORK}")
