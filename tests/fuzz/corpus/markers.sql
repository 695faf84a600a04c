SELECT A -- note */ here
FROM T WHERE B = ?KEY AND C IN (?, [?]) /* x */;
