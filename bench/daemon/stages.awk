# Splits a perf profile of the daemon serving GET /api/v1/status into the stages of a request.
# Input: `perf report --stdio --no-children --sort symbol`; variables cpu_us (the daemon's CPU time
# over the profile, in microseconds) and requests (the requests it answered meanwhile). Each sampled
# function goes to the first stage whose pattern it matches; a stage's share of the samples times
# the CPU time per request is its time per request.
BEGIN {
  count = 0
  stage[++count] = "interrupts (the kernel's, the hypervisor's)"
  pattern[count] = "pvm_|irq_|_irq|apic|hypercall"
  stage[++count] = "waiting and hand-off"
  pattern[count] = "epoll|futex|schedule|switch_to|finish_task|wake_up|try_to_wake|pthread_mutex|__lll_lock|pthread_cond|claim|release|Serving::work|timerfd|hrtimer|keep_one_waiting"
  stage[++count] = "reading the request"
  pattern[count] = "recv|tcp_recvmsg|tcp_rcv|read_and_serve|skb_copy_datagram|__skb_datagram"
  stage[++count] = "parsing the head"
  pattern[count] = "frame_request|parse_head|head_end|policy_headers|judge_body|judge_head|read_headers|parse_request_line|stream_line_reader|parse_header|decode_url|RequestStream::read|prepare|parse_query_text|equal_ignoring_case|detail::ci|split|tolower|toupper"
  stage[++count] = "routing"
  pattern[count] = "regex|_Executor|_Compiler|_Scanner|routing|dispatch_request|process_request|guarded|refused|_Function_handler|Server::"
  stage[++count] = "the route's JSON"
  pattern[count] = "nlohmann|json|now_iso8601|strftime|localtime|gmtime|__tz|serializer|to_chars|Switcher"
  stage[++count] = "writing the answer"
  pattern[count] = "send|tcp_|ip_|__dev_queue|loopback|netif|net_rx|skb|__napi|write_response|write_headers|BufferStream|RequestStream::write|write_format|vfprintf|snprintf|flush|sock_|__sys_|nf_|__ip|tcp"
  stage[++count] = "allocation and copying"
  pattern[count] = "malloc|free|_int_|operator new|operator delete|memcpy|memmove|memset|basic_string|_M_|tcache|arena"
  stage[++count] = "system call entry and exit"
  pattern[count] = "entry_SYSCALL|syscall|__x64|exit_to_user|fpregs|srso|__fget|fdget|fput|copy_user|_copy_"
  stage[++count] = "other"
  pattern[count] = "."
}
/^ *[0-9.]+% +\[[.k]\] / {
  share = $1
  sub(/%/, "", share)
  symbol = $0
  sub(/^ *[0-9.]+% +\[[.k]\] +/, "", symbol)
  for (index_ = 1; index_ <= count; ++index_) {
    if (symbol ~ pattern[index_]) {
      total[index_] += share
      if (index_ == count)
        other[symbol] += share
      break
    }
  }
  samples += share
}
END {
  if (requests <= 0 || samples <= 0) {
    print "profile: no samples or no requests counted"
    exit
  }
  per_request = cpu_us / requests
  printf "one GET /api/v1/status under load: %.1f us of the daemon's CPU time (%d requests, %.2f s of CPU)\n",
    per_request, requests, cpu_us / 1e6
  for (index_ = 1; index_ <= count; ++index_)
    printf "  %-30s %5.1f %%  %6.2f us\n", stage[index_], total[index_], total[index_] / 100 * per_request
  largest = ""
  for (shown = 0; shown < 5; ++shown) {
    best = ""
    for (symbol in other) {
      if (best == "" || other[symbol] > other[best])
        best = symbol
    }
    if (best == "")
      break
    largest = largest (largest == "" ? "" : ", ") substr(best, 1, 50) sprintf(" %.1f %%", other[best])
    delete other[best]
  }
  if (largest != "")
    print "  largest in other: " largest
}
